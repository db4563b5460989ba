#include "notebook-bridge/linux/bluez_central.h"

#include <sdbus-c++/sdbus-c++.h>

#include <algorithm>

#include "protocol/channel.h"

namespace notebook {
namespace {

using std::chrono::seconds;
using VariantMap = std::map<std::string, sdbus::Variant>;
using InterfaceMap = std::map<std::string, VariantMap>;
using ObjectMap = std::map<sdbus::ObjectPath, InterfaceMap>;

constexpr const char* BLUEZ = "org.bluez";
constexpr const char* DBUS = "org.freedesktop.DBus";
constexpr const char* ACCESS_DENIED = "org.freedesktop.DBus.Error.AccessDenied";
constexpr auto CONNECT_CALL_TIMEOUT = seconds(60);
// How long services may take to appear after a connection before the bridge
// is told what there is.
constexpr auto SERVICES_BOUND = seconds(10);
constexpr size_t DEFAULT_MAX_WRITE = 20;

template <typename T>
std::optional<T> read(const sdbus::Variant& value) {
  if (!value.containsValueOfType<T>()) return std::nullopt;
  return value.get<T>();
}

std::optional<std::string> readPath(const sdbus::Variant& value) {
  auto path = read<sdbus::ObjectPath>(value);
  return path ? std::optional<std::string>(*path) : std::nullopt;
}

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

ErrorText errorText(const sdbus::Error* error) {
  if (!error) return std::nullopt;
  return error->getMessage().empty() ? error->getName() : error->getMessage();
}

}  // namespace

BluezCentral::BluezCentral(nexil::TaskQueue& queue, CentralDelegate& delegate)
    : queue_(queue), delegate_(delegate) {
  try {
    connection_ = sdbus::createSystemBusConnection();
    auto handler = [this](sdbus::Message& message) { onSignal(message); };
    // Signals first, then the owner and the objects, so nothing falls between.
    connection_->addMatch(
        "type='signal',sender='org.bluez',interface='org.freedesktop.DBus.ObjectManager',path='/'",
        handler, sdbus::floating_slot);
    connection_->addMatch(
        "type='signal',sender='org.bluez',interface='org.freedesktop.DBus.Properties',"
        "member='PropertiesChanged',path_namespace='/org/bluez'",
        handler, sdbus::floating_slot);
    connection_->addMatch(
        "type='signal',sender='org.freedesktop.DBus',interface='org.freedesktop.DBus',"
        "member='NameOwnerChanged',arg0='org.bluez'",
        handler, sdbus::floating_slot);
    busProxy_ = sdbus::createProxy(*connection_, DBUS, "/org/freedesktop/DBus");
    connection_->enterEventLoopAsync();
    queue_.post([this] { askForOwner(); });
  } catch (const sdbus::Error& error) {
    nexil::log("notebook-bridge: no system bus (" + error.getMessage() + ")");
    connection_.reset();
    state_ = AdapterState::unsupported;
  }
}

BluezCentral::~BluezCentral() {
  if (connection_) connection_->leaveEventLoop();
}

void BluezCentral::post(std::function<void(CentralDelegate&)> callback) {
  queue_.post([this, callback = std::move(callback)] { callback(delegate_); });
}

sdbus::IProxy& BluezCentral::proxy(const std::string& path) {
  auto& slot = proxies_[path];
  if (!slot) slot = sdbus::createProxy(*connection_, BLUEZ, path);
  return *slot;
}

// --- Signals, on the bus thread ---

void BluezCentral::onSignal(sdbus::Message& message) {
  std::string sender = message.getSender();
  std::string member = message.getMemberName();
  if (member == "NameOwnerChanged") {
    std::string name, oldOwner, newOwner;
    message >> name >> oldOwner >> newOwner;
    if (sender != DBUS || name != BLUEZ) return;
    queue_.post([this, newOwner] { onOwner(newOwner); });
  } else if (member == "InterfacesAdded") {
    sdbus::ObjectPath path;
    InterfaceMap interfaces;
    message >> path >> interfaces;
    queue_.post([this, sender, path = std::string(path), plain = toPlain(interfaces)] {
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
    message >> interface >> changed >> invalidated;
    queue_.post(
        [this, sender, path = message.getPath(), interface, plain = toPlain(changed), invalidated] {
          if (sender == owner_) onChanged(path, interface, plain, invalidated);
        });
  }
}

// --- Start-up and BlueZ coming and going, on the queue ---

void BluezCentral::askForOwner() {
  // GetNameOwner never starts bluetoothd, unlike a call to org.bluez would.
  busProxy_->callMethodAsync("GetNameOwner")
      .onInterface(DBUS)
      .withArguments(std::string(BLUEZ))
      .uponReplyInvoke([this](const sdbus::Error* error, std::string owner) {
        if (error) owner.clear();
        queue_.post([this, owner] { onOwner(owner); });
      });
}

void BluezCentral::onOwner(const std::string& owner) {
  if (owner.empty()) {
    if (!owner_.empty() || phase_ == Phase::starting) onOwnerLost();
    return;
  }
  owner_ = owner;
  loadObjects();
}

void BluezCentral::loadObjects() {
  proxy("/")
      .callMethodAsync("GetManagedObjects")
      .onInterface("org.freedesktop.DBus.ObjectManager")
      .uponReplyInvoke([this, owner = owner_](const sdbus::Error* error, const ObjectMap& objects) {
        bool denied = error && error->getName() == ACCESS_DENIED;
        std::map<std::string, Interfaces> plain;
        for (const auto& [path, interfaces] : objects) plain[path] = toPlain(interfaces);
        queue_.post([this, owner, denied, failed = error != nullptr, plain = std::move(plain)] {
          if (owner != owner_) return;  // BlueZ changed hands meanwhile
          accessDenied_ = denied;
          if (failed && !denied) {
            nexil::log("notebook-bridge: could not read BlueZ's objects");
          }
          onObjects(plain);
        });
      });
}

void BluezCentral::onObjects(const std::map<std::string, Interfaces>& objects) {
  mirror_.clear();
  for (const auto& [path, interfaces] : objects) {
    for (const auto& [interface, props] : interfaces) mirror_.add(path, interface, props);
  }
  phase_ = Phase::loaded;
  refreshState();
}

void BluezCentral::onOwnerLost() {
  bool wasPowered = state_ == AdapterState::poweredOn;
  std::vector<std::string> devices;
  for (const auto& [path, device] : mirror_.devices()) devices.push_back(path);
  for (const auto& path : devices) deviceGone(path);
  mirror_.clear();
  owner_.clear();
  scanning_ = false;
  phase_ = wasPowered ? Phase::resetting : Phase::absent;
  refreshState();
}

void BluezCentral::refreshState() {
  AdapterState next = AdapterState::unsupported;
  if (!connection_) {
    next = AdapterState::unsupported;
  } else if (accessDenied_) {
    next = AdapterState::unauthorized;
  } else if (phase_ == Phase::starting) {
    next = AdapterState::unknown;
  } else if (phase_ == Phase::resetting) {
    next = AdapterState::resetting;
  } else if (const std::string* path = mirror_.adapterPath(); path && phase_ == Phase::loaded) {
    const BluezAdapter& adapter = *mirror_.adapter(*path);
    bool central = !adapter.roles || std::any_of(adapter.roles->begin(), adapter.roles->end(),
                                                 [](const std::string& role) {
                                                   return role.find("central") != std::string::npos;
                                                 });
    if (central) next = adapter.powered ? AdapterState::poweredOn : AdapterState::poweredOff;
  }
  if (next == state_) return;
  state_ = next;
  post([next](CentralDelegate& d) { d.didUpdateState(next); });
}

// --- Object changes, on the queue ---

void BluezCentral::onAdded(const std::string& path, const Interfaces& interfaces) {
  for (const auto& [interface, props] : interfaces) mirror_.add(path, interface, props);
  if (interfaces.contains(ADAPTER_INTERFACE)) refreshState();
  if (interfaces.contains(DEVICE_INTERFACE)) reportDiscovery(path);
  for (const auto& [device, uuids] : std::map(serviceRequests_)) tryDeliverServices(device, false);
}

void BluezCentral::onRemoved(const std::string& path, const std::vector<std::string>& interfaces) {
  for (const auto& interface : interfaces) {
    if (interface == DEVICE_INTERFACE) deviceGone(path);
    mirror_.remove(path, interface);
    if (interface == ADAPTER_INTERFACE) refreshState();
  }
}

void BluezCentral::onChanged(const std::string& path, const std::string& interface,
                             const BluezProperties& props,
                             const std::vector<std::string>& invalidated) {
  if (interface == DEVICE_INTERFACE) {
    const BluezDevice* before = mirror_.device(path);
    bool wasConnected = before && before->connected;
    mirror_.change(path, interface, props, invalidated);
    if (wasConnected && props.connected == false) connectionEnded(path);
    reportDiscovery(path);
    tryDeliverServices(path, false);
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
    if (interface == ADAPTER_INTERFACE) refreshState();
  }
}

// A device that vanishes, alone or with BlueZ, ends its connection.
void BluezCentral::deviceGone(const std::string& path) {
  const BluezDevice* device = mirror_.device(path);
  if (device && device->connected) connectionEnded(path);
}

void BluezCentral::connectionEnded(const std::string& path) {
  auto id = idOf(path);
  disconnecting_.erase(path);
  std::erase_if(notifying_, [&](const std::string& c) { return c.rfind(path + "/", 0) == 0; });
  // A pending Connect is answered by its own reply instead.
  if (id && !connectPending_.contains(path)) {
    post([id = *id](CentralDelegate& d) { d.didDisconnect(id, std::nullopt); });
  }
}

void BluezCentral::reportDiscovery(const std::string& path) {
  if (!scanning_ || reportedThisScan_.contains(path)) return;
  const BluezDevice* device = mirror_.device(path);
  auto id = idOf(path);
  if (!device || !id || !isOurs(*device)) return;
  reportedThisScan_.insert(path);
  // Name, never Alias: Alias falls back to the address.
  post([id = *id, name = device->name](CentralDelegate& d) { d.didDiscover(id, name); });
}

// --- Identity ---

bool BluezCentral::isOurs(const BluezDevice& device) const {
  const std::string* adapter = mirror_.adapterPath();
  return adapter && device.adapter == *adapter;
}

std::optional<PeripheralId> BluezCentral::idOf(const std::string& devicePath) const {
  const BluezDevice* device = mirror_.device(devicePath);
  const std::string* adapterPath = mirror_.adapterPath();
  if (!device || !adapterPath || device->adapter != *adapterPath) return std::nullopt;
  return peripheralIdFor(mirror_.adapter(*adapterPath)->address, device->address);
}

std::optional<std::string> BluezCentral::pathOf(const PeripheralId& id) const {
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
  const std::string* adapter = mirror_.adapterPath();
  if (scanning_ || !adapter) return;
  scanning_ = true;
  reportedThisScan_.clear();
  std::map<std::string, sdbus::Variant> filter{{"Transport", sdbus::Variant(std::string("le"))},
                                               {"DuplicateData", sdbus::Variant(false)}};
  proxy(*adapter)
      .callMethodAsync("SetDiscoveryFilter")
      .onInterface(ADAPTER_INTERFACE)
      .withArguments(filter)
      .uponReplyInvoke([this, adapter = *adapter](const sdbus::Error*) {
        // Every call is made from the queue, never from the bus thread.
        queue_.post([this, adapter] { startDiscovery(adapter); });
      });
}

void BluezCentral::startDiscovery(const std::string& adapter) {
  if (!scanning_) return;  // stopped meanwhile
  proxy(adapter)
      .callMethodAsync("StartDiscovery")
      .onInterface(ADAPTER_INTERFACE)
      .uponReplyInvoke([this](const sdbus::Error* error) {
        if (!error) return;
        queue_.post([this, text = *errorText(error)] {
          nexil::log("notebook-bridge: could not scan (" + text + ")");
          scanning_ = false;
        });
      });
}

void BluezCentral::stopScan() {
  const std::string* adapter = mirror_.adapterPath();
  if (!scanning_) return;
  scanning_ = false;
  if (!adapter) return;
  proxy(*adapter)
      .callMethodAsync("StopDiscovery")
      .onInterface(ADAPTER_INTERFACE)
      .uponReplyInvoke([](const sdbus::Error*) {});
}

std::vector<PeripheralId> BluezCentral::retrieveConnectedPeripherals(const Uuid& service) {
  std::vector<PeripheralId> found;
  const std::string text = bluezUuidText(service);
  for (const auto& [path, device] : mirror_.devices()) {
    if (!device.connected) continue;
    auto services = mirror_.servicesOf(path);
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
  connectPending_.insert(*path);
  proxy(*path)
      .callMethodAsync("Connect")
      .onInterface(DEVICE_INTERFACE)
      .withTimeout(CONNECT_CALL_TIMEOUT)
      .uponReplyInvoke([this, id, path = *path](const sdbus::Error* error) {
        queue_.post([this, id, path, error = errorText(error)] {
          connectPending_.erase(path);
          bool cancelled = cancelRequested_.erase(path) > 0;
          // A cancelled attempt fails quietly, as the bridge asked for it.
          if (error || cancelled) {
            post([id, error = cancelled ? std::nullopt : error](CentralDelegate& d) {
              d.didFailToConnect(id, error);
            });
          } else {
            post([id](CentralDelegate& d) { d.didConnect(id); });
          }
        });
      });
}

void BluezCentral::cancelConnection(const PeripheralId& id) {
  auto path = pathOf(id);
  if (!path) return;
  if (connectPending_.contains(*path)) {
    cancelRequested_.insert(*path);
  } else if (mirror_.device(*path)->connected) {
    disconnecting_.insert(*path);
  } else {
    return;
  }
  proxy(*path)
      .callMethodAsync("Disconnect")
      .onInterface(DEVICE_INTERFACE)
      .uponReplyInvoke([this, path = *path](const sdbus::Error* error) {
        if (!error) return;
        queue_.post([this, path] {
          const BluezDevice* device = mirror_.device(path);
          if (!device || !device->connected) disconnecting_.erase(path);
        });
      });
}

// --- Services and characteristics ---

void BluezCentral::discoverServices(const PeripheralId& id, const std::vector<Uuid>& uuids) {
  auto path = pathOf(id);
  if (!path) {
    post([id](CentralDelegate& d) { d.didDiscoverServices(id, {}, "the notebook is gone"); });
    return;
  }
  serviceRequests_[*path] = uuids;
  serviceBounds_[*path].cancel();
  serviceBounds_[*path] =
      queue_.postAfter(SERVICES_BOUND, [this, path = *path] { tryDeliverServices(path, true); });
  queue_.post([this, path = *path] { tryDeliverServices(path, false); });
}

void BluezCentral::tryDeliverServices(const std::string& path, bool boundReached) {
  auto request = serviceRequests_.find(path);
  if (request == serviceRequests_.end()) return;
  const BluezDevice* device = mirror_.device(path);
  bool resolved = device && device->connected && device->servicesResolved;
  std::vector<Service> services;
  // Objects may outlive a connection in BlueZ's cache: only trust them once
  // ServicesResolved is true.
  if (resolved) {
    for (const auto& [servicePath, s] : mirror_.servicesOf(path)) {
      const auto& wanted = request->second;
      if (s.uuid && std::find(wanted.begin(), wanted.end(), *s.uuid) != wanted.end()) {
        services.push_back({servicePath, *s.uuid});
      }
    }
  }
  if (!boundReached && services.empty()) return;
  auto id = idOf(path);
  serviceRequests_.erase(request);
  serviceBounds_[path].cancel();
  if (!id) return;
  post([id = *id, services](CentralDelegate& d) {
    d.didDiscoverServices(id, services, std::nullopt);
  });
}

void BluezCentral::discoverCharacteristics(const PeripheralId& id, const Service& service) {
  std::vector<Characteristic> found;
  for (const auto& [path, c] : mirror_.characteristicsOf(service.handle)) {
    if (c.uuid) found.push_back({path, *c.uuid, c.properties});
  }
  post([id, service, found](CentralDelegate& d) {
    d.didDiscoverCharacteristics(id, service, found, std::nullopt);
  });
}

// --- Values ---

void BluezCentral::readValue(const PeripheralId& id, const Characteristic& characteristic) {
  readEchoExpected_.insert(characteristic.handle);
  proxy(characteristic.handle)
      .callMethodAsync("ReadValue")
      .onInterface(CHARACTERISTIC_INTERFACE)
      .withArguments(std::map<std::string, sdbus::Variant>{})
      .uponReplyInvoke(
          [this, id, characteristic](const sdbus::Error* error, const std::vector<uint8_t>& value) {
            queue_.post([this, id, characteristic, error = errorText(error), value] {
              // Any echo came before this reply; none may eat a later notification.
              readEchoExpected_.erase(characteristic.handle);
              post([id, characteristic, error, value](CentralDelegate& d) {
                d.didUpdateValue(id, characteristic, error ? std::nullopt : std::optional(value),
                                 error);
              });
            });
          });
}

void BluezCentral::setNotify(const PeripheralId&, const Characteristic& characteristic) {
  if (!notifying_.insert(characteristic.handle).second) return;
  proxy(characteristic.handle)
      .callMethodAsync("StartNotify")
      .onInterface(CHARACTERISTIC_INTERFACE)
      .uponReplyInvoke([](const sdbus::Error*) {});
}

void BluezCentral::writeWithoutResponse(const PeripheralId&, const Characteristic& characteristic,
                                        const Bytes& value) {
  std::map<std::string, sdbus::Variant> options{{"type", sdbus::Variant(std::string("command"))}};
  proxy(characteristic.handle)
      .callMethodAsync("WriteValue")
      .onInterface(CHARACTERISTIC_INTERFACE)
      .withArguments(value, options)
      .uponReplyInvoke([](const sdbus::Error*) {});
}

size_t BluezCentral::maximumWriteLength(const PeripheralId& id) {
  auto path = pathOf(id);
  uint16_t mtu = 0;
  if (path) {
    for (const auto& [servicePath, s] : mirror_.servicesOf(*path)) {
      for (const auto& [charPath, c] : mirror_.characteristicsOf(servicePath)) {
        if (c.mtu) mtu = std::max(mtu, *c.mtu);
      }
    }
  }
  return mtu > 3 ? mtu - 3 : DEFAULT_MAX_WRITE;
}

}  // namespace notebook
