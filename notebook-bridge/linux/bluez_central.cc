/*
 * Implements a Bluetooth LE central on BlueZ over the system D-Bus, answering from a mirror of
 * BlueZ's objects and telling a delegate what changes. Signals and replies arrive on the bus
 * thread, are turned into plain values and posted to the queue, where the mirror and the request
 * tables are used; trustedSender_ is needed on both threads and is guarded by senderMutex_.
 * Starting up runs from openBus through askForOwner, onOwner and loadObjects to onObjects. Losing
 * the bus or bluetoothd goes through onOwnerLost, after which the same path is taken again.
 */
#include "notebook-bridge/linux/bluez_central.h"

#include <algorithm>

#include "notebook-bridge/linux/sdbus_compat.h"
#include "notebook-bridge/log_line.h"
#include "platform/linux/flatpak.h"
#include "protocol/channel.h"

namespace notebook {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using VariantMap = std::map<std::string, sdbus::Variant>;
using InterfaceMap = std::map<std::string, VariantMap>;
using ObjectMap = std::map<sdbus::ObjectPath, InterfaceMap>;
using sdbus_compat::ReplyError;
using sdbus_compat::text;

constexpr const char* BLUEZ = "org.bluez";
constexpr const char* DBUS = "org.freedesktop.DBus";
constexpr const char* PROPERTIES = "org.freedesktop.DBus.Properties";
constexpr const char* ACCESS_DENIED = "org.freedesktop.DBus.Error.AccessDenied";
constexpr const char* IN_PROGRESS = "org.bluez.Error.InProgress";
// BlueZ answers Connect only when the attempt has ended, which can take longer than the usual
// D-Bus call timeout.
constexpr auto CONNECT_CALL_TIMEOUT = seconds(60);
// Used when no MTU is known: the smallest ATT MTU of Bluetooth LE, 23 bytes, less the 3 bytes of a
// write's header.
constexpr size_t DEFAULT_MAX_WRITE = 20;
// The bus makes its socket a moment before it listens on it.
constexpr int RECONNECT_ATTEMPTS = 20;
// Twenty attempts at this pause cover about one second.
constexpr auto RECONNECT_DELAY = milliseconds(50);
// A socket that stays while its bus is gone (a bus proxy's) is tried again
// after these pauses, doubling.

const std::vector<std::string> MATCH_RULES = {
    "type='signal',sender='org.bluez',interface='org.freedesktop.DBus.ObjectManager',path='/'",
    "type='signal',sender='org.bluez',interface='org.freedesktop.DBus.Properties',"
    "member='PropertiesChanged',path_namespace='/org/bluez'",
    "type='signal',sender='org.freedesktop.DBus',interface='org.freedesktop.DBus',"
    "member='NameOwnerChanged',arg0='org.bluez'",
};

// A value of another D-Bus type counts as missing, so an odd property is skipped instead of
// throwing out of the whole conversion.
template <typename T>
std::optional<T> read(const sdbus::Variant& value) {
  if (!value.containsValueOfType<T>()) return std::nullopt;
  return value.get<T>();
}

// Object paths are a D-Bus type of their own, so they are read as such and only then become plain
// strings.
std::optional<std::string> readPath(const sdbus::Variant& value) {
  auto path = read<sdbus::ObjectPath>(value);
  return path ? std::optional<std::string>(*path) : std::nullopt;
}

// Keys that are not listed are ignored, and a property that was not sent stays empty. That lets
// onChanged tell "Connected became false" from "Connected was not mentioned".
BluezProperties toPlain(const VariantMap& props) {
  BluezProperties p;
  for (const auto& [key, value] : props) {
    if (key == "Powered") p.powered = read<bool>(value);
    if (key == "Roles") p.roles = read<std::vector<std::string>>(value);
    if (key == "Address") p.address = read<std::string>(value);
    if (key == "Name") p.name = read<std::string>(value);
    if (key == "Adapter") p.adapter = readPath(value);
    if (key == "Connected") p.connected = read<bool>(value);
    if (key == "ServicesResolved") p.servicesResolved = read<bool>(value);
    if (key == "UUIDs") p.uuids = read<std::vector<std::string>>(value);
    if (key == "UUID") p.uuid = read<std::string>(value);
    if (key == "Device") p.device = readPath(value);
    if (key == "Service") p.service = readPath(value);
    if (key == "Flags") p.flags = read<std::vector<std::string>>(value);
    if (key == "MTU") p.mtu = read<uint16_t>(value);
    if (key == "Value") p.value = read<std::vector<uint8_t>>(value);
  }
  return p;
}

std::map<std::string, BluezProperties> toPlain(const InterfaceMap& interfaces) {
  std::map<std::string, BluezProperties> plain;
  for (const auto& [name, props] : interfaces) plain[name] = toPlain(props);
  return plain;
}

// Nothing means success. A failure gives a text even when it carries no message, because its name
// is used then.
ErrorText errorText(const ReplyError& error) {
  if (!error) return std::nullopt;
  return error->getMessage().empty() ? error->getName() : error->getMessage();
}

}  // namespace

// The bus callbacks come on the bus thread: loss and socket news are passed straight to the queue,
// while onSignal reads the message first. The first openBus runs inside the constructor, so
// busReachable_ already tells the outcome below.
BluezCentral::BluezCentral(nexil::TaskQueue& queue, CentralDelegate& delegate)
    : queue_(queue),
      delegate_(delegate),
      bus_({.signal = [this](sdbus::Message& message) { onSignal(message); },
            .lost = [this] { queue_.post([this] { onBusLost(); }); },
            .socketAppeared =
                [this] {
                  queue_.post([this] {
                    // A fresh set of quick attempts, as the new socket may not be listened on yet.
                    reconnectsLeft_ = RECONNECT_ATTEMPTS;
                    openBus();
                  });
                }}) {
  openBus();
  if (!busReachable_) {
    // Known at once, as a platform knows it has no Bluetooth: an update
    // follows only if the bus comes after all.
    phase_ = Phase::absent;
    // Set directly and not through refreshState, which would also post an update to the delegate.
    state_ = AdapterState::unsupported;
    retryWhileTheSocketStays();
  }
}

BluezCentral::~BluezCentral() {
  // Proxies are built on the connection, so they go before it is closed; onBusLost keeps the same
  // order.
  proxies_.clear();
  busProxy_.reset();
  bus_.close();
}

// The delegate is called from a later queue task, not from inside the method it has just called.
// Callbacks carry copies of what they tell, since the mirror may have changed by the time they
// run.
void BluezCentral::post(std::function<void(CentralDelegate&)> callback) {
  queue_.post([this, callback = std::move(callback)] { callback(delegate_); });
}

// Makes one proxy per object path on first use and keeps it. Gives null while there is no
// connection; the pointer is good only until proxies_ is cleared or the connection closes.
sdbus::IProxy* BluezCentral::proxy(const std::string& path) {
  if (!bus_.connection()) return nullptr;
  auto& slot = proxies_[path];
  if (!slot) slot = sdbus_compat::makeProxy(*bus_.connection(), BLUEZ, path);
  return slot.get();
}

// True means only that the call was sent; BlueZ's own refusal comes later, in the reply handler.
// On false no reply will come, so a caller that noted a pending step has to undo it. The function
// given runs before this returns and may capture by reference, but reply handlers inside it must
// hold copies.
bool BluezCentral::call(const std::function<void(sdbus::IProxy&)>& make, const std::string& path) {
  sdbus::IProxy* target = proxy(path);
  if (!target) return false;
  try {
    make(*target);
    return true;
  } catch (const sdbus::Error& error) {
    // The bus went away under the call; its loss is being told.
    logLine("could not call BlueZ (" + error.getMessage() + ")");
    return false;
  }
}

// --- The bus coming and going, on the queue ---

void BluezCentral::openBus() {
  // A quick retry, a slow retry and the socket's appearing may each lead here, so whichever comes
  // after a success does nothing.
  if (bus_.connection()) return;
  std::string error;
  if (!bus_.open(MATCH_RULES, error)) {
    // Quick attempts come first. Once they are used up, the slow retries take over, except in the
    // starting phase, where the constructor plans them itself after it has moved on to absent.
    if (reconnectsLeft_-- > 0) {
      queue_.postAfter(RECONNECT_DELAY, [this] { openBus(); });
      return;
    }
    if (phase_ != Phase::starting) {
      retryWhileTheSocketStays();
    } else if (!busReachable_) {
      logLine("no system bus (" + error + ")");
      if (nexil::inFlatpakSandbox() && error.find("Failed to flush bus on opening") == 0) {
        // sd-bus sends its whole login at once; xdg-dbus-proxy before 0.1.6
        // cannot take that and drops the connection.
        logLine(
            "inside a Flatpak sandbox, a system bus that drops the connection "
            "at login is xdg-dbus-proxy older than 0.1.6, which cannot take this program's "
            "login; the app needs a runtime with xdg-dbus-proxy 0.1.6 or later");
      }
    }
    return;
  }
  busReachable_ = true;
  // The next loss begins again with the shortest pause.
  retryPause_.reset();
  // This proxy speaks to the bus itself, so it is kept apart from proxies_, whose entries all
  // speak to BlueZ.
  busProxy_ = sdbus_compat::makeProxy(*bus_.connection(), DBUS, "/org/freedesktop/DBus");
  askForOwner();
}

void BluezCentral::onBusLost() {
  logLine("lost the system bus; waiting for it to come back");
  proxies_.clear();
  busProxy_.reset();
  bus_.close();
  busReachable_ = false;
  {
    nexil::MutexLock lock(senderMutex_);
    // With no sender to match, signals read from now on are dropped until a new owner is known.
    trustedSender_.clear();
  }
  // What was asked and not answered never will be now.
  for (const auto& [path, id] : std::exchange(connectPending_, {})) {
    // clang before 16 cannot capture a structured binding; a copy of it, yes.
    post([peripheral = id](CentralDelegate& d) {
      d.didFailToConnect(peripheral, "the system bus went away");
    });
  }
  cancelRequested_.clear();
  connectAgain_.clear();
  servicesBarrier_.clear();
  readEchoExpected_.clear();
  // Losing the bus means losing BlueZ too: this ends the connections the mirror still shows,
  // empties it and reports the new state.
  onOwnerLost();
  // Both ways back are prepared: the watch serves a socket that is made anew, the timed retry one
  // that never went away.
  bus_.watchForSocket();
  retryWhileTheSocketStays();
}

// The socket's appearing brings the bus back at once; a socket that never
// went (a bus proxy's) is tried now and then instead, with no work between.
void BluezCentral::retryWhileTheSocketStays() {
  // At most one timer runs at a time, and without a socket there is none at all, since the watch
  // covers that case.
  if (retryPlanned_ || !bus_.socketExists()) return;
  retryPlanned_ = true;
  queue_.postAfter(std::chrono::duration_cast<milliseconds>(retryPause_.next()), [this] {
    // Cleared before openBus, because a failed attempt comes back here to plan the next one and
    // would be turned away otherwise.
    retryPlanned_ = false;
    if (bus_.connection()) return;
    // One attempt per pause: with none left, openBus skips the quick retries and a failure leads
    // to the next, longer pause.
    reconnectsLeft_ = 0;
    openBus();
  });
}

// --- Signals, on the bus thread ---

void BluezCentral::onSignal(sdbus::Message& message) {
  const std::string sender = text(message.getSender());
  const std::string member = text(message.getMemberName());
  try {
    if (member == "NameOwnerChanged") {
      // Only the bus itself may say who owns a name.
      if (sender != DBUS) return;
      std::string name, oldOwner, newOwner;
      message >> name >> oldOwner >> newOwner;
      if (name != BLUEZ) return;
      {
        nexil::MutexLock lock(senderMutex_);
        // Changed here on the bus thread and not in the queued task, so the new owner's very next
        // signal already passes the check below. When BlueZ leaves, the new owner is empty and
        // nothing passes.
        trustedSender_ = newOwner;
      }
      queue_.post([this, newOwner] { onOwner(newOwner); });
      return;
    }
    {
      // Anybody may send a signal to our name: only BlueZ's are read at all.
      nexil::MutexLock lock(senderMutex_);
      if (sender.empty() || sender != trustedSender_) return;
    }
    if (member == "InterfacesAdded") {
      sdbus::ObjectPath path;
      InterfaceMap interfaces;
      message >> path >> interfaces;
      queue_.post([this, sender, path = std::string(path), plain = toPlain(interfaces)] {
        // Checked again on the queue, because the owner may have changed while the task waited. If
        // :1.5 sent the signal and :1.9 owns BlueZ's name by now, the old news must not reach the
        // new mirror.
        if (sender == owner_) onAdded(path, plain);
      });
    } else if (member == "InterfacesRemoved") {
      sdbus::ObjectPath path;
      std::vector<std::string> interfaces;
      message >> path >> interfaces;
      queue_.post([this, sender, path = std::string(path), interfaces] {
        if (sender == owner_) onRemoved(path, interfaces);
      });
    } else if (member == "PropertiesChanged") {
      std::string interface;
      VariantMap changed;
      std::vector<std::string> invalidated;
      // Arguments are read in the order of the signal's signature; a message of another shape
      // throws and is ignored below.
      message >> interface >> changed >> invalidated;
      queue_.post([this, sender, path = text(message.getPath()), interface,
                   plain = toPlain(changed), invalidated] {
        if (sender == owner_) onChanged(path, interface, plain, invalidated);
      });
    }
  } catch (const sdbus::Error& error) {
    logLine("ignoring a " + member + " signal that does not read as BlueZ's");
  }
}

// --- BlueZ coming and going, on the queue ---

void BluezCentral::askForOwner() {
  // GetNameOwner never starts bluetoothd, unlike a call to org.bluez would.
  try {
    busProxy_->callMethodAsync("GetNameOwner")
        .onInterface(DBUS)
        .withArguments(std::string(BLUEZ))
        .uponReplyInvoke([this](ReplyError error, std::string owner) {
          // An error is how the bus says that nobody owns the name, so it is treated as an empty
          // owner.
          if (error) owner.clear();
          {
            nexil::MutexLock lock(senderMutex_);
            // Set before the task is posted, for the same reason as in onSignal: signals may
            // follow this reply at once.
            trustedSender_ = owner;
          }
          queue_.post([this, owner] { onOwner(owner); });
        });
  } catch (const sdbus::Error& error) {
    logLine("could not ask for BlueZ (" + error.getMessage() + ")");
  }
}

void BluezCentral::onOwner(const std::string& owner) {
  if (owner.empty()) {
    // With no owner known and the starting phase over, the absence has been dealt with already. In
    // the starting phase this first empty answer is what turns unknown into unsupported.
    if (!owner_.empty() || phase_ == Phase::starting) onOwnerLost();
    return;
  }
  // The answer to askForOwner and a NameOwnerChanged signal can name the same owner; the objects
  // are loaded once.
  if (owner == owner_) return;
  if (!owner_.empty()) onOwnerLost();  // a new bluetoothd: nothing of the old one holds
  // Set before loading, since loadObjects notes it to recognise a reply that comes too late.
  owner_ = owner;
  loadObjects();
}

void BluezCentral::loadObjects() {
  bool sent = call(
      [this](sdbus::IProxy& root) {
        root.callMethodAsync("GetManagedObjects")
            .onInterface("org.freedesktop.DBus.ObjectManager")
            .uponReplyInvoke([this, owner = owner_](ReplyError error, const ObjectMap& objects) {
              // A refusal by the bus policy is kept apart from other failures, because it is shown
              // as unauthorized. Any other failure goes on with no objects, which ends as
              // unsupported for want of an adapter.
              bool denied = error && error->getName() == ACCESS_DENIED;
              std::map<std::string, Interfaces> plain;
              for (const auto& [path, interfaces] : objects) plain[path] = toPlain(interfaces);
              queue_.post([this, owner, denied, failed = static_cast<bool>(error),
                           plain = std::move(plain)] {
                if (owner != owner_) return;  // BlueZ changed hands meanwhile
                // Holds until the next load answers, and outranks the phase and the adapter in
                // refreshState.
                accessDenied_ = denied;
                if (failed && !denied) {
                  logLine("could not read BlueZ's objects");
                }
                onObjects(plain);
              });
            });
      },
      "/");
  if (!sent) onOwnerLost();
}

void BluezCentral::onObjects(const std::map<std::string, Interfaces>& objects) {
  // The reply is a full snapshot, so it replaces whatever signals added while it was on its way;
  // later changes come as signals again.
  mirror_.clear();
  for (const auto& [path, interfaces] : objects) {
    for (const auto& [interface, props] : interfaces) mirror_.add(path, interface, props);
  }
  // Set before the two calls below, which both look at the phase. A scan asked for before BlueZ
  // was ready starts here.
  phase_ = Phase::loaded;
  refreshState();
  advanceDiscovery();
}

void BluezCentral::onOwnerLost() {
  // Read first, because refreshState below overwrites it.
  bool wasPowered = state_ == AdapterState::poweredOn;
  std::vector<std::string> devices;
  for (const auto& [path, device] : mirror_.devices()) devices.push_back(path);
  // Needs the mirror still filled: the delegate is told by peripheral id, which is worked out from
  // the device's and the adapter's entries.
  for (const auto& path : devices) deviceGone(path);
  mirror_.clear();
  owner_.clear();
  discoveryEnded();
  // A bluetoothd that goes while powered on is expected back, so poweredOn becomes resetting and
  // stays so through further losses until objects are loaded. From poweredOff or an earlier
  // absence it becomes absent, which shows as unsupported.
  phase_ = wasPowered || phase_ == Phase::resetting ? Phase::resetting : Phase::absent;
  refreshState();
}

void BluezCentral::refreshState() {
  // Stays so when BlueZ is absent, has no adapter, or has one that cannot act as central.
  AdapterState next = AdapterState::unsupported;
  if (accessDenied_) {
    next = AdapterState::unauthorized;
  } else if (phase_ == Phase::starting) {
    next = AdapterState::unknown;
  } else if (phase_ == Phase::resetting) {
    next = AdapterState::resetting;
  } else if (const std::string* path = mirror_.adapterPath(); path && phase_ == Phase::loaded) {
    const BluezAdapter& adapter = *mirror_.adapter(*path);
    // An adapter that does not list its roles is taken to be able. The search is for a part of the
    // text, so "central-peripheral" counts as well as "central".
    bool central = !adapter.roles || std::any_of(adapter.roles->begin(), adapter.roles->end(),
                                                 [](const std::string& role) {
                                                   return role.find("central") != std::string::npos;
                                                 });
    if (central) next = adapter.powered ? AdapterState::poweredOn : AdapterState::poweredOff;
  }
  // Callers may ask after any change: the delegate hears only of a real difference.
  if (next == state_) return;
  state_ = next;
  post([next](CentralDelegate& d) { d.didUpdateState(next); });
}

// --- Object changes, on the queue ---

void BluezCentral::onAdded(const std::string& path, const Interfaces& interfaces) {
  for (const auto& [interface, props] : interfaces) mirror_.add(path, interface, props);
  if (interfaces.contains(ADAPTER_INTERFACE)) {
    refreshState();
    advanceDiscovery();
  }
  if (interfaces.contains(DEVICE_INTERFACE)) reportDiscovery(path);
  // Loops over a copy, because delivering services erases the request from the map. Every waiting
  // device is checked, as a new object may be the service one of them lacks.
  for (const auto& [device, uuids] : std::map(serviceRequests_)) servicesMayBeReady(device);
}

void BluezCentral::onRemoved(const std::string& path, const std::vector<std::string>& interfaces) {
  for (const auto& interface : interfaces) {
    // Comes before the removal below, while the device's entry can still give its id and tell
    // whether it was connected.
    if (interface == DEVICE_INTERFACE) deviceGone(path);
    // Also worked out before the removal, after which adapterPath() no longer names this adapter.
    bool ourAdapter =
        interface == ADAPTER_INTERFACE && mirror_.adapterPath() && *mirror_.adapterPath() == path;
    mirror_.remove(path, interface);
    if (interface == ADAPTER_INTERFACE) {
      if (ourAdapter) discoveryEnded();
      refreshState();
      // If another adapter is left, a scan that is still wanted starts on it.
      advanceDiscovery();
    }
  }
}

void BluezCentral::onChanged(const std::string& path, const std::string& interface,
                             const BluezProperties& props,
                             const std::vector<std::string>& invalidated) {
  if (interface == DEVICE_INTERFACE) {
    const BluezDevice* before = mirror_.device(path);
    // Noted before the mirror changes, as the entry is updated in place or may no longer be usable
    // afterwards.
    bool wasConnected = before && before->connected;
    mirror_.change(path, interface, props, invalidated);
    // props.connected equals false only when the signal carried the property, so news about a name
    // or signal strength does not end a connection.
    if (wasConnected && props.connected == false) connectionEnded(path);
    reportDiscovery(path);
    // Connected or ServicesResolved may have just turned true, which a waiting discovery needs.
    servicesMayBeReady(path);
  } else if (interface == CHARACTERISTIC_INTERFACE) {
    mirror_.change(path, interface, props, invalidated);
    if (!props.value) return;
    // A read makes BlueZ announce the new value before it replies: that is
    // not a notification.
    if (readEchoExpected_.erase(path) > 0 || !notifying_.contains(path)) return;
    auto device = mirror_.deviceOfCharacteristic(path);
    auto id = device ? idOf(*device) : std::nullopt;
    const BluezCharacteristic* c = mirror_.characteristic(path);
    if (!id || !c || !c->uuid) return;
    Characteristic characteristic{path, *c->uuid, c->properties};
    post([id = *id, characteristic, value = *props.value](CentralDelegate& d) {
      d.didUpdateValue(id, characteristic, value, std::nullopt);
    });
  } else {
    mirror_.change(path, interface, props, invalidated);
    if (interface == ADAPTER_INTERFACE) {
      // Powering off ends every discovery session there is.
      if (props.powered == false && mirror_.adapterPath() && *mirror_.adapterPath() == path) {
        discoveryEnded();
      }
      refreshState();
      // Power that returns restarts a scan that is still wanted, without the bridge asking again.
      advanceDiscovery();
    }
  }
}

// A device that vanishes, alone or with BlueZ, ends its connection.
void BluezCentral::deviceGone(const std::string& path) {
  const BluezDevice* device = mirror_.device(path);
  // Should the device come back during the same scan, it is reported anew.
  reportedThisScan_.erase(path);
  if (device && device->connected) connectionEnded(path);
}

void BluezCentral::connectionEnded(const std::string& path) {
  auto id = idOf(path);
  disconnecting_.erase(path);
  serviceRequests_.erase(path);  // a wait for services dies with its connection
  servicesBarrier_.erase(path);
  // The slash keeps the match to this device's own objects: "/a/dev_1/" does not match
  // "/a/dev_12/service". Forgetting them matters for the next connection, where setNotify would
  // otherwise take the characteristic as already subscribed and send nothing.
  std::erase_if(notifying_, [&](const std::string& c) { return c.rfind(path + "/", 0) == 0; });
  // A pending Connect is answered by its own reply instead.
  if (id && !connectPending_.contains(path)) {
    post([id = *id](CentralDelegate& d) { d.didDisconnect(id, std::nullopt); });
  }
}

void BluezCentral::reportDiscovery(const std::string& path) {
  // Devices also change while nobody is scanning; that only updates the mirror.
  if (!wantScan_) return;
  const BluezDevice* device = mirror_.device(path);
  auto id = idOf(path);
  if (!device || !id || !isOurs(*device)) return;
  // Once per scan, and again whenever its name changes: BlueZ often adds a
  // device from its advertisement and learns the name from the scan response.
  auto told = reportedThisScan_.find(path);
  if (told != reportedThisScan_.end() && told->second == device->name) return;
  reportedThisScan_[path] = device->name;
  // Name, never Alias: Alias falls back to the address.
  post([id = *id, name = device->name](CentralDelegate& d) { d.didDiscover(id, name); });
}

// --- Identity ---

bool BluezCentral::isOurs(const BluezDevice& device) const {
  const std::string* adapter = mirror_.adapterPath();
  return adapter && device.adapter == *adapter;
}

bool BluezCentral::adapterPowered() const {
  const std::string* path = mirror_.adapterPath();
  return path && mirror_.adapter(*path)->powered;
}

std::optional<PeripheralId> BluezCentral::idOf(const std::string& devicePath) const {
  const BluezDevice* device = mirror_.device(devicePath);
  const std::string* adapterPath = mirror_.adapterPath();
  // The id is made from the adapter's and the device's address, so a device of another adapter has
  // none and stays unseen by everything that looks up by id.
  if (!device || !adapterPath || device->adapter != *adapterPath) return std::nullopt;
  return peripheralIdFor(mirror_.adapter(*adapterPath)->address, device->address);
}

std::optional<std::string> BluezCentral::pathOf(const PeripheralId& id) const {
  // An id is not turned back into a path; each device's id is worked out and compared. A device
  // without one never equals the id sought.
  for (const auto& [path, device] : mirror_.devices()) {
    if (idOf(path) == id) return path;
  }
  return std::nullopt;
}

std::optional<std::string> BluezCentral::name(const PeripheralId& id) {
  auto path = pathOf(id);
  return path ? mirror_.device(*path)->name : std::nullopt;
}

// --- Scanning ---

void BluezCentral::scan() {
  // Only the wish is recorded. With no adapter, no power or BlueZ still loading, nothing is sent,
  // and the later change that removes the obstacle calls advanceDiscovery again.
  wantScan_ = true;
  reportedThisScan_.clear();
  advanceDiscovery();
}

void BluezCentral::stopScan() {
  wantScan_ = false;
  advanceDiscovery();
}

// BlueZ has one discovery session per client: it is started and stopped
// once each, and a wish that changes while a call is on its way is acted on
// when the reply comes.
void BluezCentral::advanceDiscovery() {
  const std::string* adapter = mirror_.adapterPath();
  if (!adapter || phase_ != Phase::loaded) return;
  // The steps run off, filtering, starting, on, stopping and back to off. A call is begun only
  // from off or on; in the three states between, a reply is awaited and the wish is looked at
  // again afterwards.
  if (wantScan_ && discovery_ == Discovery::off && adapterPowered()) {
    discovery_ = Discovery::filtering;
    setDiscoveryFilter(discoverySession_, *adapter);
  } else if (!wantScan_ && discovery_ == Discovery::on) {
    discovery_ = Discovery::stopping;
    stopDiscovery(discoverySession_, *adapter);
  }
}

void BluezCentral::setDiscoveryFilter(uint64_t session, const std::string& adapter) {
  VariantMap filter{{"Transport", sdbus::Variant(std::string("le"))},
                    {"DuplicateData", sdbus::Variant(false)}};
  bool sent = call(
      [&](sdbus::IProxy& p) {
        // The reply's error is not looked at: without the filter the scan still starts.
        p.callMethodAsync("SetDiscoveryFilter")
            .onInterface(ADAPTER_INTERFACE)
            .withArguments(filter)
            .uponReplyInvoke([this, session, adapter](ReplyError) {
              // Every call is made from the queue, never from the bus thread.
              queue_.post([this, session, adapter] {
                // If power went off after session 4 sent its filter, the session is 5 by now, and
                // the late reply must not start anything.
                if (session != discoverySession_ || discovery_ != Discovery::filtering) return;
                discovery_ = Discovery::starting;
                startDiscovery(session, adapter);
              });
            });
      },
      adapter);
  // No reply will come to move the state on, so it goes back to off, from where a later change can
  // try again.
  if (!sent) discovery_ = Discovery::off;
}

void BluezCentral::startDiscovery(uint64_t session, const std::string& adapter) {
  bool sent = call(
      [&](sdbus::IProxy& p) {
        p.callMethodAsync("StartDiscovery")
            .onInterface(ADAPTER_INTERFACE)
            .uponReplyInvoke([this, session](ReplyError error) {
              std::optional<std::string> name;
              std::string text;
              if (error) {
                name = error->getName();
                text = *errorText(error);
              }
              queue_.post([this, session, name, text] { onDiscoveryReply(session, name, text); });
            });
      },
      adapter);
  if (!sent) discovery_ = Discovery::off;
}

void BluezCentral::stopDiscovery(uint64_t session, const std::string& adapter) {
  bool sent = call(
      [&](sdbus::IProxy& p) {
        p.callMethodAsync("StopDiscovery")
            .onInterface(ADAPTER_INTERFACE)
            .uponReplyInvoke([this, session](ReplyError) {
              queue_.post([this, session] {
                if (session != discoverySession_ || discovery_ != Discovery::stopping) return;
                discovery_ = Discovery::off;  // stopped, or BlueZ had no session of ours left
                // A scan asked for while the stop was on its way starts now.
                advanceDiscovery();
              });
            });
      },
      adapter);
  if (!sent) discovery_ = Discovery::off;
}

void BluezCentral::onDiscoveryReply(uint64_t session, const std::optional<std::string>& errorName,
                                    const std::string& errorText) {
  if (session != discoverySession_ || discovery_ != Discovery::starting) return;
  // InProgress: BlueZ already has a session of ours, which is what we want.
  if (!errorName || *errorName == IN_PROGRESS) {
    discovery_ = Discovery::on;
  } else {
    logLine("could not scan (" + errorText + ")");
    discovery_ = Discovery::off;
    // Leaves without advanceDiscovery: the scan is still wanted, so that would start it again at
    // once and repeat the failure without end.
    return;
  }
  advanceDiscovery();  // the bridge may have stopped wanting it meanwhile
}

// BlueZ has dropped our session (power off, bluetoothd or the adapter gone):
// replies still on their way belong to it and mean nothing now.
void BluezCentral::discoveryEnded() {
  discovery_ = Discovery::off;
  // The new number is what makes replies to the old session's calls fail their check, even if a
  // new session has reached the same state by then.
  ++discoverySession_;
}

std::vector<PeripheralId> BluezCentral::retrieveConnectedPeripherals(const Uuid& service) {
  std::vector<PeripheralId> found;
  const std::string text = bluezUuidText(service);
  for (const auto& [path, device] : mirror_.devices()) {
    if (!device.connected) continue;
    auto services = mirror_.servicesOf(path);
    // Either sign is enough: the device lists the UUID, or the service's object is already in the
    // mirror.
    bool has = std::find(device.uuids.begin(), device.uuids.end(), text) != device.uuids.end() ||
               std::any_of(services.begin(), services.end(),
                           [&](const auto& s) { return s.second.uuid == service; });
    if (auto id = idOf(path); has && id) found.push_back(*id);
  }
  return found;
}

// --- Connections ---

PeripheralState BluezCentral::peripheralState(const PeripheralId& id) {
  auto path = pathOf(id);
  if (!path) return PeripheralState::disconnected;
  bool connected = mirror_.device(*path)->connected;
  // Asked before connectPending_, because an attempt that is being cancelled is in both sets until
  // its reply comes.
  if (disconnecting_.contains(*path) || cancelRequested_.contains(*path)) {
    return PeripheralState::disconnecting;
  }
  if (connectPending_.contains(*path)) return PeripheralState::connecting;
  return connected ? PeripheralState::connected : PeripheralState::disconnected;
}

void BluezCentral::connect(const PeripheralId& id) {
  auto path = pathOf(id);
  if (!path) {
    post([id](CentralDelegate& d) { d.didFailToConnect(id, "the notebook is no longer known"); });
    return;
  }
  // One attempt at a time: BlueZ refuses a second while one is pending, and
  // the one pending answers for both. One that is being cancelled is
  // followed by a new one once it has ended.
  if (connectPending_.contains(*path)) {
    if (cancelRequested_.contains(*path)) connectAgain_.insert(*path);
    return;
  }
  issueConnect(*path, id);
}

void BluezCentral::issueConnect(const std::string& path, const PeripheralId& id) {
  // Noted before the call, so a further connect() finds it and waits for the same answer. Leaving
  // the map is what counts as being answered.
  connectPending_[path] = id;
  bool sent = call(
      [&](sdbus::IProxy& p) {
        p.callMethodAsync("Connect")
            .onInterface(DEVICE_INTERFACE)
            .withTimeout(CONNECT_CALL_TIMEOUT)
            .uponReplyInvoke([this, id, path](ReplyError error) {
              queue_.post([this, id, path, error = errorText(error)] {
                if (connectPending_.erase(path) == 0) return;  // answered when the bus went
                bool cancelled = cancelRequested_.erase(path) > 0;
                // The cancelled attempt's own outcome is not told: the delegate has asked for a
                // new one since and hears only how that ends.
                if (connectAgain_.erase(path) > 0) {
                  issueConnect(path, id);
                  return;
                }
                // A cancelled attempt fails quietly, as the bridge asked for it.
                if (error || cancelled) {
                  // Without an error text the delegate can tell a wanted cancel from a real
                  // failure.
                  post([id, error = cancelled ? std::nullopt : error](CentralDelegate& d) {
                    d.didFailToConnect(id, error);
                  });
                } else {
                  post([id](CentralDelegate& d) { d.didConnect(id); });
                }
              });
            });
      },
      path);
  if (!sent) {
    connectPending_.erase(path);
    post([id](CentralDelegate& d) { d.didFailToConnect(id, "the system bus is not reachable"); });
  }
}

void BluezCentral::cancelConnection(const PeripheralId& id) {
  auto path = pathOf(id);
  if (!path) return;
  // A cancel also withdraws the new attempt that was to follow an earlier cancel.
  connectAgain_.erase(*path);
  if (connectPending_.contains(*path)) {
    cancelRequested_.insert(*path);
  } else if (mirror_.device(*path)->connected) {
    // The mark is taken off by connectionEnded, once BlueZ says the device is no longer connected.
    disconnecting_.insert(*path);
  } else {
    // Neither connected nor connecting: nothing is sent and nothing is told.
    return;
  }
  call(
      [&](sdbus::IProxy& p) {
        p.callMethodAsync("Disconnect")
            .onInterface(DEVICE_INTERFACE)
            .uponReplyInvoke([this, path = *path](ReplyError error) {
              if (!error) return;
              queue_.post([this, path] {
                const BluezDevice* device = mirror_.device(path);
                // A device that is already disconnected will bring no further change to clear the
                // mark, so it is cleared here.
                if (!device || !device->connected) disconnecting_.erase(path);
              });
            });
      },
      *path);
}

// --- Services and characteristics ---

void BluezCentral::discoverServices(const PeripheralId& id, const std::vector<Uuid>& uuids) {
  auto path = pathOf(id);
  if (!path) {
    post([id](CentralDelegate& d) { d.didDiscoverServices(id, {}, "the notebook is gone"); });
    return;
  }
  // A newer request for the same device replaces the older one.
  serviceRequests_[*path] = uuids;
  // The services may be resolved already, and then no signal would come to start the check.
  queue_.post([this, path = *path] { servicesMayBeReady(path); });
}

// Services are judged once BlueZ says they are resolved (objects may outlive
// a connection in its cache: only then are they trusted). BlueZ announces the
// objects and the flag in one go, but not always in that order: when one
// asked for is missing, one round trip to BlueZ, whose reply comes after
// everything it had to announce, settles it.
void BluezCentral::servicesMayBeReady(const std::string& path) {
  auto request = serviceRequests_.find(path);
  // While the round trip is under way its reply decides, so signals in between neither deliver nor
  // ask twice.
  if (request == serviceRequests_.end() || servicesBarrier_.contains(path)) return;
  const BluezDevice* device = mirror_.device(path);
  if (!device || !device->connected || !device->servicesResolved) return;
  const auto services = mirror_.servicesOf(path);
  // An empty list of wanted services passes at once and is answered with no services.
  bool all = std::all_of(request->second.begin(), request->second.end(), [&](const Uuid& wanted) {
    return std::any_of(services.begin(), services.end(),
                       [&](const auto& s) { return s.second.uuid == wanted; });
  });
  if (all) {
    deliverServices(path);
    return;
  }
  servicesBarrier_.insert(path);
  bool sent = call(
      [&](sdbus::IProxy& p) {
        p.callMethodAsync("Get")
            .onInterface(PROPERTIES)
            .withArguments(std::string(DEVICE_INTERFACE), std::string("ServicesResolved"))
            .uponReplyInvoke([this, path](ReplyError, const sdbus::Variant&) {
              queue_.post([this, path] {
                // Already gone if the connection ended meanwhile; the reply then says nothing
                // about a new one.
                if (servicesBarrier_.erase(path) == 0) return;
                const BluezDevice* d = mirror_.device(path);
                // Delivers what is there even if a service is still missing, so the delegate gets
                // an answer and sees the gap in the list.
                if (d && d->connected && d->servicesResolved) deliverServices(path);
              });
            });
      },
      path);
  if (!sent) servicesBarrier_.erase(path);
}

void BluezCentral::deliverServices(const std::string& path) {
  auto request = serviceRequests_.find(path);
  if (request == serviceRequests_.end()) return;
  std::vector<Service> services;
  for (const auto& [servicePath, s] : mirror_.servicesOf(path)) {
    const auto& wanted = request->second;
    if (s.uuid && std::find(wanted.begin(), wanted.end(), *s.uuid) != wanted.end()) {
      // The object path is the handle, by which discoverCharacteristics finds the service again.
      services.push_back({servicePath, *s.uuid});
    }
  }
  // Erased so that later signals do not deliver twice; the loop above was the last to use the
  // request.
  serviceRequests_.erase(request);
  auto id = idOf(path);
  if (!id) return;
  post([id = *id, services](CentralDelegate& d) {
    d.didDiscoverServices(id, services, std::nullopt);
  });
}

void BluezCentral::discoverCharacteristics(const PeripheralId& id, const Service& service) {
  std::vector<Characteristic> found;
  // Answered from the mirror with no call to BlueZ; an object whose UUID is not known is left out.
  for (const auto& [path, c] : mirror_.characteristicsOf(service.handle)) {
    if (c.uuid) found.push_back({path, *c.uuid, c.properties});
  }
  post([id, service, found](CentralDelegate& d) {
    d.didDiscoverCharacteristics(id, service, found, std::nullopt);
  });
}

// --- Values ---

void BluezCentral::readValue(const PeripheralId& id, const Characteristic& characteristic) {
  // Marked before the call is sent, so the echo cannot arrive ahead of the mark.
  readEchoExpected_.insert(characteristic.handle);
  bool sent = call(
      [&](sdbus::IProxy& p) {
        p.callMethodAsync("ReadValue")
            .onInterface(CHARACTERISTIC_INTERFACE)
            .withArguments(VariantMap{})
            .uponReplyInvoke(
                [this, id, characteristic](ReplyError error, const std::vector<uint8_t>& value) {
                  queue_.post([this, id, characteristic, error = errorText(error), value] {
                    // Any echo came before this reply; none may eat a later notification.
                    readEchoExpected_.erase(characteristic.handle);
                    post([id, characteristic, error, value](CentralDelegate& d) {
                      // A read's result comes through the same callback as a notification; only a
                      // failed read carries an error and no value.
                      d.didUpdateValue(id, characteristic,
                                       error ? std::nullopt : std::optional(value), error);
                    });
                  });
                });
      },
      characteristic.handle);
  if (!sent) {
    // Without a reply to clear it, the mark would swallow the next real notification.
    readEchoExpected_.erase(characteristic.handle);
    post([id, characteristic](CentralDelegate& d) {
      d.didUpdateValue(id, characteristic, std::nullopt, "the system bus is not reachable");
    });
  }
}

void BluezCentral::setNotify(const PeripheralId&, const Characteristic& characteristic) {
  // The insert is also the test: a second request for the same characteristic sends nothing until
  // its connection has ended. Values then arrive through onChanged, which looks in this set.
  if (!notifying_.insert(characteristic.handle).second) return;
  call(
      [&](sdbus::IProxy& p) {
        p.callMethodAsync("StartNotify")
            .onInterface(CHARACTERISTIC_INTERFACE)
            .uponReplyInvoke([](ReplyError) {});
      },
      characteristic.handle);
}

void BluezCentral::writeWithoutResponse(const PeripheralId&, const Characteristic& characteristic,
                                        const Bytes& value) {
  // In BlueZ the type "command" is a write without response. The method reply is dropped, so the
  // delegate hears nothing of the outcome.
  VariantMap options{{"type", sdbus::Variant(std::string("command"))}};
  call(
      [&](sdbus::IProxy& p) {
        p.callMethodAsync("WriteValue")
            .onInterface(CHARACTERISTIC_INTERFACE)
            .withArguments(value, options)
            .uponReplyInvoke([](ReplyError) {});
      },
      characteristic.handle);
}

size_t BluezCentral::maximumWriteLength(const PeripheralId& id) {
  auto path = pathOf(id);
  uint16_t mtu = 0;
  if (path) {
    for (const auto& [servicePath, s] : mirror_.servicesOf(*path)) {
      for (const auto& [charPath, c] : mirror_.characteristicsOf(servicePath)) {
        // The largest MTU given by the device's characteristics is taken; those without one are
        // passed over.
        if (c.mtu) mtu = std::max(mtu, *c.mtu);
      }
    }
  }
  // Three bytes go to the ATT header: an MTU of 247 leaves 244. The test also keeps an unknown MTU
  // of 0 from turning into a huge size_t; it gives 20 instead.
  return mtu > 3 ? mtu - 3 : DEFAULT_MAX_WRITE;
}

}  // namespace notebook
