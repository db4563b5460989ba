/*
 * Carries calls to BlueZ and its signals between the system bus and the task queue. Calls go out
 * from the queue; replies and signals are turned into plain values where they arrive and posted
 * back, so callbacks and events run on the queue. A signal is checked twice against BlueZ's
 * current bus name: against trustedSender_, under the mutex, as it arrives, and against owner_
 * when its turn on the queue comes. Opening the bus leads to asking who owns org.bluez, and losing
 * it clears both names and starts waiting for the socket or retrying.
 */
#include "notebook-bridge/linux/bluez_system_bus.h"

#include "notebook-bridge/linux/sdbus_compat.h"
#include "notebook-bridge/log_line.h"
#include "platform/linux/flatpak.h"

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
// Connecting to a device can outlast the usual D-Bus call timeout of about 25 seconds.
constexpr auto CONNECT_CALL_TIMEOUT = seconds(60);
// The bus makes its socket a moment before it listens on it.
constexpr int RECONNECT_ATTEMPTS = 20;
constexpr auto RECONNECT_DELAY = milliseconds(50);

// The bus resolves the well-known sender names in these rules itself, but BlueZ's signals arrive
// under its unique name, such as :1.5. That is why onSignal compares with a name learned at run
// time and not with org.bluez.
const std::vector<std::string> MATCH_RULES = {
    "type='signal',sender='org.bluez',interface='org.freedesktop.DBus.ObjectManager',path='/'",
    "type='signal',sender='org.bluez',interface='org.freedesktop.DBus.Properties',"
    "member='PropertiesChanged',path_namespace='/org/bluez'",
    "type='signal',sender='org.freedesktop.DBus',interface='org.freedesktop.DBus',"
    "member='NameOwnerChanged',arg0='org.bluez'",
};

// get throws when the type differs, so the type is asked first; a property of another type then
// counts as not carried.
template <typename T>
std::optional<T> read(const sdbus::Variant& value) {
  if (!value.containsValueOfType<T>()) return std::nullopt;
  return value.get<T>();
}

// An object path is a D-Bus type of its own, and reading it as a string would find nothing.
std::optional<std::string> readPath(const sdbus::Variant& value) {
  auto path = read<sdbus::ObjectPath>(value);
  return path ? std::optional<std::string>(*path) : std::nullopt;
}

// Keys not named here are skipped, and a field whose key is missing stays unset, which the mirror
// takes as no change.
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

BluezInterfaces toPlain(const InterfaceMap& interfaces) {
  BluezInterfaces plain;
  for (const auto& [name, props] : interfaces) plain[name] = toPlain(props);
  return plain;
}

// An empty result means success. D-Bus allows an error without a message, and then its name serves
// as the text.
BluezResult resultOf(const ReplyError& error) {
  if (!error) return std::nullopt;
  return BluezError{error->getName(),
                    error->getMessage().empty() ? error->getName() : error->getMessage()};
}

}  // namespace

// Signals are handled directly on the thread they arrive on, so that trustedSender_ changes in
// step with them. The other two callbacks only post, because opening and closing belong to the
// queue.
BluezSystemBus::BluezSystemBus(nexil::TaskQueue& queue, BluezBusEvents& events)
    : queue_(queue),
      events_(events),
      bus_({.signal = [this](sdbus::Message& message) { onSignal(message); },
            .lost = [this] { queue_.post([this] { onBusLost(); }); },
            .socketAppeared =
                [this] {
                  queue_.post([this] {
                    reconnectsLeft_ = RECONNECT_ATTEMPTS;
                    openBus();
                  });
                }}) {}

// The proxies were made on the connection, so they go before it is closed.
BluezSystemBus::~BluezSystemBus() {
  proxies_.clear();
  busProxy_.reset();
  bus_.close();
}

// A false return does not mean giving up: while the socket exists, retries go on. started_ is set
// after the first try because openBus, once out of attempts, logs the reason and stops as long as
// it is false, and plans another retry when it is true.
bool BluezSystemBus::start() {
  openBus();
  started_ = true;
  if (!reachable_) retryWhileTheSocketStays();
  return reachable_;
}

// Proxies are made at the first call to a path and then kept. The pointer must not outlive the
// current call, since onBusLost destroys them all.
sdbus::IProxy* BluezSystemBus::proxy(const std::string& path) {
  if (!bus_.connection()) return nullptr;
  auto& slot = proxies_[path];
  if (!slot) slot = sdbus_compat::makeProxy(*bus_.connection(), BLUEZ, path);
  return slot.get();
}

// False means the call did not go out and its callback will not run, so the caller has to undo
// whatever it set up for the reply. make runs before this returns, which is why the callers'
// lambdas may capture by reference.
bool BluezSystemBus::send(const std::function<void(sdbus::IProxy&)>& make,
                          const std::string& path) {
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

void BluezSystemBus::openBus() {
  // A planned retry and the socket's appearing can both lead here; whichever comes second finds
  // the bus open and does nothing.
  if (bus_.connection()) return;
  std::string error;
  if (!bus_.open(MATCH_RULES, error)) {
    // With 20 attempts left, the first try is followed by up to 20 more, 50 ms apart, so about a
    // second is covered.
    if (reconnectsLeft_-- > 0) {
      queue_.postAfter(RECONNECT_DELAY, [this] { openBus(); });
      return;
    }
    if (started_) {
      retryWhileTheSocketStays();
      return;
    }
    logLine("no system bus (" + error + ")");
    if (nexil::inFlatpakSandbox() && error.find("Failed to flush bus on opening") == 0) {
      // sd-bus sends its whole login at once; xdg-dbus-proxy before 0.1.6
      // cannot take that and drops the connection.
      logLine(
          "inside a Flatpak sandbox, a system bus that drops the connection "
          "at login is xdg-dbus-proxy older than 0.1.6, which cannot take this program's "
          "login; the app needs a runtime with xdg-dbus-proxy 0.1.6 or later");
    }
    return;
  }
  reachable_ = true;
  retryPause_.reset();
  busProxy_ = sdbus_compat::makeProxy(*bus_.connection(), DBUS, "/org/freedesktop/DBus");
  // A bluetoothd that is already running sends no NameOwnerChanged, so its name has to be asked
  // for. The match rules went in with open, so a change in the meantime is signalled too.
  askForOwner();
}

void BluezSystemBus::onBusLost() {
  logLine("lost the system bus; waiting for it to come back");
  proxies_.clear();
  busProxy_.reset();
  bus_.close();
  reachable_ = false;
  // Events from the lost connection may still be waiting in the queue; with no owner they no
  // longer match in deliver and are dropped.
  owner_.clear();
  {
    nexil::MutexLock lock(senderMutex_);
    trustedSender_.clear();
  }
  // Told only after the proxies and names are cleared, so the listener does not meet state left
  // from the old connection.
  events_.busLost();
  bus_.watchForSocket();
  retryWhileTheSocketStays();
}

// The socket's appearing brings the bus back at once; a socket that never
// went (a bus proxy's) is tried now and then instead, with no work between.
void BluezSystemBus::retryWhileTheSocketStays() {
  // One retry is planned at a time. Without a socket none is planned, and the watch set by
  // onBusLost is what brings the bus back.
  if (retryPlanned_ || !bus_.socketExists()) return;
  retryPlanned_ = true;
  queue_.postAfter(std::chrono::duration_cast<milliseconds>(retryPause_.next()), [this] {
    retryPlanned_ = false;
    if (bus_.connection()) return;
    // With no quick attempts left, a failed try comes straight back to retryWhileTheSocketStays
    // and its next pause, without a run of 50 ms steps.
    reconnectsLeft_ = 0;
    openBus();
  });
}

void BluezSystemBus::askForOwner() {
  // GetNameOwner never starts bluetoothd, unlike a call to org.bluez would.
  try {
    busProxy_->callMethodAsync("GetNameOwner")
        .onInterface(DBUS)
        .withArguments(std::string(BLUEZ))
        .uponReplyInvoke([this](ReplyError error, std::string owner) {
          // The usual error is that the name has no owner, so an empty owner stands for BlueZ not
          // running.
          if (error) owner.clear();
          {
            nexil::MutexLock lock(senderMutex_);
            // Set here and not in onOwner, so that signals arriving right after this reply are
            // accepted without waiting for the queue.
            trustedSender_ = owner;
          }
          queue_.post([this, owner] { onOwner(owner); });
        });
  } catch (const sdbus::Error& error) {
    logLine("could not ask for BlueZ (" + error.getMessage() + ")");
  }
}

// Reached both from the answer to GetNameOwner and from NameOwnerChanged, so the same owner may be
// told twice. An empty one means BlueZ has left the bus.
void BluezSystemBus::onOwner(const std::string& owner) {
  owner_ = owner;
  events_.ownerChanged(owner);
}

// --- Signals, on the bus thread ---

void BluezSystemBus::onSignal(sdbus::Message& message) {
  const std::string sender = text(message.getSender());
  const std::string member = text(message.getMemberName());
  try {
    if (member == "NameOwnerChanged") {
      // Only the bus itself can say who owns a name; its own signals carry its well-known name as
      // sender.
      if (sender != DBUS) return;
      std::string name, oldOwner, newOwner;
      message >> name >> oldOwner >> newOwner;
      if (name != BLUEZ) return;
      {
        nexil::MutexLock lock(senderMutex_);
        // When bluetoothd stops, newOwner is empty and further signals are refused; when it starts
        // again, its new unique name is in place before its first signals are read.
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
      // The fields are read in the order of the signal's signature, and a mismatch throws to the
      // handler below. They are converted before posting, as the message itself is not kept beyond
      // this call.
      message >> path >> interfaces;
      deliver(sender, [this, path = std::string(path), plain = toPlain(interfaces)] {
        events_.interfacesAdded(path, plain);
      });
    } else if (member == "InterfacesRemoved") {
      sdbus::ObjectPath path;
      std::vector<std::string> interfaces;
      message >> path >> interfaces;
      deliver(sender, [this, path = std::string(path), interfaces] {
        events_.interfacesRemoved(path, interfaces);
      });
    } else if (member == "PropertiesChanged") {
      std::string interface;
      VariantMap changed;
      std::vector<std::string> invalidated;
      message >> interface >> changed >> invalidated;
      // The body of PropertiesChanged does not say which object changed; that is the path in the
      // message's header.
      deliver(sender,
              [this, path = text(message.getPath()), interface, plain = toPlain(changed),
               invalidated] { events_.propertiesChanged(path, interface, plain, invalidated); });
    }
  } catch (const sdbus::Error& error) {
    // The signal is dropped whole, so a half-read one changes nothing.
    logLine("ignoring a " + member + " signal that does not read as BlueZ's");
  }
}

void BluezSystemBus::deliver(const std::string& sender, std::function<void()> event) {
  // Sent before a change of hands that the queue has already heard of.
  queue_.post([this, sender, event = std::move(event)] {
    // onOwner is posted ahead of the signals that follow a new owner, so that owner's first events
    // already find owner_ set.
    if (sender == owner_) event();
  });
}

// --- Calls, on the queue; replies are posted back to it ---

bool BluezSystemBus::getManagedObjects(ObjectsReply reply) {
  // The owner at the time of the call goes along with it. If another has taken over when the
  // answer's turn comes, reply is not called at all, because the objects would describe a process
  // that is gone.
  return send(
      [&](sdbus::IProxy& root) {
        root.callMethodAsync("GetManagedObjects")
            .onInterface("org.freedesktop.DBus.ObjectManager")
            .uponReplyInvoke([this, owner = owner_, reply = std::move(reply)](
                                 ReplyError error, const ObjectMap& objects) {
              BluezObjects plain;
              for (const auto& [path, interfaces] : objects) plain[path] = toPlain(interfaces);
              queue_.post([this, owner, reply, result = resultOf(error), plain = std::move(plain)] {
                if (owner == owner_) reply(result, plain);  // else BlueZ changed hands meanwhile
              });
            });
      },
      "/");
}

// For methods that take no arguments and return nothing; done gets an empty result on success and
// the error otherwise.
bool BluezSystemBus::callWithoutResult(const std::string& path, const char* interface,
                                       const char* method, Done done) {
  return send(
      [&](sdbus::IProxy& p) {
        p.callMethodAsync(method).onInterface(interface).uponReplyInvoke(
            [this, done = std::move(done)](ReplyError error) {
              queue_.post([done, result = resultOf(error)] { done(result); });
            });
      },
      path);
}

bool BluezSystemBus::setDiscoveryFilter(const std::string& adapter, Done done) {
  // Limits discovery to Low Energy and asks BlueZ not to report repeated advertising data.
  VariantMap filter{{"Transport", sdbus::Variant(std::string("le"))},
                    {"DuplicateData", sdbus::Variant(false)}};
  return send(
      [&](sdbus::IProxy& p) {
        p.callMethodAsync("SetDiscoveryFilter")
            .onInterface(ADAPTER_INTERFACE)
            .withArguments(filter)
            .uponReplyInvoke([this, done = std::move(done)](ReplyError error) {
              queue_.post([done, result = resultOf(error)] { done(result); });
            });
      },
      adapter);
}

bool BluezSystemBus::startDiscovery(const std::string& adapter, Done done) {
  return callWithoutResult(adapter, ADAPTER_INTERFACE, "StartDiscovery", std::move(done));
}

bool BluezSystemBus::stopDiscovery(const std::string& adapter, Done done) {
  return callWithoutResult(adapter, ADAPTER_INTERFACE, "StopDiscovery", std::move(done));
}

// Built on send directly because it needs its own timeout. When that passes, done gets an error,
// but the timeout is on this side only and BlueZ may still be connecting.
bool BluezSystemBus::connect(const std::string& device, Done done) {
  return send(
      [&](sdbus::IProxy& p) {
        p.callMethodAsync("Connect")
            .onInterface(DEVICE_INTERFACE)
            .withTimeout(CONNECT_CALL_TIMEOUT)
            .uponReplyInvoke([this, done = std::move(done)](ReplyError error) {
              queue_.post([done, result = resultOf(error)] { done(result); });
            });
      },
      device);
}

bool BluezSystemBus::disconnect(const std::string& device, Done done) {
  return callWithoutResult(device, DEVICE_INTERFACE, "Disconnect", std::move(done));
}

// The value read does not matter, only the order: D-Bus delivers one sender's messages in the
// order sent, and signals and replies are posted to the same queue. What BlueZ announced before
// answering has therefore been handled when done runs.
bool BluezSystemBus::roundTrip(const std::string& device, Done done) {
  return send(
      [&](sdbus::IProxy& p) {
        p.callMethodAsync("Get")
            .onInterface(PROPERTIES)
            .withArguments(std::string(DEVICE_INTERFACE), std::string("ServicesResolved"))
            .uponReplyInvoke(
                [this, done = std::move(done)](ReplyError error, const sdbus::Variant&) {
                  queue_.post([done, result = resultOf(error)] { done(result); });
                });
      },
      device);
}

bool BluezSystemBus::readValue(const std::string& characteristic, ValueReply reply) {
  return send(
      [&](sdbus::IProxy& p) {
        p.callMethodAsync("ReadValue")
            .onInterface(CHARACTERISTIC_INTERFACE)
            .withArguments(VariantMap{})
            .uponReplyInvoke([this, reply = std::move(reply)](ReplyError error,
                                                              const std::vector<uint8_t>& value) {
              queue_.post([reply, result = resultOf(error), value] { reply(result, value); });
            });
      },
      characteristic);
}

// True says only that the call went out; BlueZ's answer is not passed on.
bool BluezSystemBus::startNotify(const std::string& characteristic) {
  return send(
      [&](sdbus::IProxy& p) {
        p.callMethodAsync("StartNotify")
            .onInterface(CHARACTERISTIC_INTERFACE)
            .uponReplyInvoke([](ReplyError) {});
      },
      characteristic);
}

bool BluezSystemBus::writeCommand(const std::string& characteristic, const Bytes& value) {
  // The command type selects a write without response, so the device confirms nothing. As with
  // startNotify, the return value tells of sending alone.
  VariantMap options{{"type", sdbus::Variant(std::string("command"))}};
  return send(
      [&](sdbus::IProxy& p) {
        p.callMethodAsync("WriteValue")
            .onInterface(CHARACTERISTIC_INTERFACE)
            .withArguments(value, options)
            .uponReplyInvoke([](ReplyError) {});
      },
      characteristic);
}

}  // namespace notebook
