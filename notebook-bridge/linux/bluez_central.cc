/*
 * Keeps a mirror of BlueZ's objects current from bus events and derives from it the one adapter
 * state reported to the delegate. Events change the mirror here and are then passed on to
 * discovery, connections and GATT, which work from the same shared state and bus. A new owner of
 * org.bluez triggers a full load; losing the owner ends the devices first and empties the mirror
 * after. Facts about the old record are therefore read before the mirror changes.
 */
#include "notebook-bridge/linux/bluez_central.h"

#include <algorithm>

#include "notebook-bridge/log_line.h"

namespace notebook {
namespace {

constexpr const char* ACCESS_DENIED = "org.freedesktop.DBus.Error.AccessDenied";

}  // namespace

BluezCentral::BluezCentral(nexil::TaskQueue& queue, CentralDelegate& delegate,
                           const BusFactory& makeBus)
    : shared_{.queue = queue, .delegate = delegate},
      bus_(makeBus(queue, *this)),
      discovery_(shared_, *bus_),
      connections_(shared_, *bus_),
      gatt_(shared_, *bus_) {
  // Started only in the body, when the parts that bus events are passed on to have been built.
  if (!bus_->start()) {
    // Known at once, as a platform knows it has no Bluetooth: an update
    // follows only if the bus comes after all.
    setPhase(Phase::absent);
    // Set directly, since refreshState would tell the delegate. A later refresh that again yields
    // unsupported finds no change and stays silent.
    state_ = AdapterState::unsupported;
  }
}

void BluezCentral::setPhase(Phase phase) {
  phase_ = phase;
  shared_.loaded = phase == Phase::loaded;
}

// --- BlueZ coming and going ---

void BluezCentral::busLost() {
  // These two learn that the bus is gone before onOwnerLost ends each connected device through
  // them.
  connections_.busLost();
  gatt_.busLost();
  onOwnerLost();
  shared_.devices.clear();  // nothing asked of this bus is owed any more
}

void BluezCentral::ownerChanged(const std::string& owner) {
  if (owner.empty()) {
    // With no owner on record, this matters only while starting: the phase then leaves starting,
    // so the state goes from unknown to unsupported. Repeated news of no owner is ignored.
    if (!owner_.empty() || phase_ == Phase::starting) onOwnerLost();
    return;
  }
  if (owner == owner_) return;
  if (!owner_.empty()) onOwnerLost();  // a new bluetoothd: nothing of the old one holds
  // Recorded before the load: if the request cannot be sent, onOwnerLost clears it again, and the
  // same name announced later is not mistaken for a repeat.
  owner_ = owner;
  loadObjects();
}

void BluezCentral::loadObjects() {
  bool sent =
      bus_->getManagedObjects([this](const BluezResult& result, const BluezObjects& objects) {
        // Decided afresh by each reply. An error does not stop the load: onObjects runs either
        // way, so the phase still becomes loaded and the state is settled.
        accessDenied_ = result && result->name == ACCESS_DENIED;
        if (result && !accessDenied_) logLine("could not read BlueZ's objects");
        onObjects(objects);
      });
  if (!sent) onOwnerLost();
}

void BluezCentral::onObjects(const BluezObjects& objects) {
  shared_.mirror.clear();
  for (const auto& [path, interfaces] : objects) {
    for (const auto& [interface, props] : interfaces) shared_.mirror.add(path, interface, props);
  }
  // Must precede refreshState, which disregards the adapter in any phase but loaded.
  setPhase(Phase::loaded);
  refreshState();
  discovery_.advance();
}

void BluezCentral::onOwnerLost() {
  bool wasPowered = state_ == AdapterState::poweredOn;
  std::vector<std::string> devices;
  // Paths are copied so that no loop over the mirror is open while deviceGone hands control to the
  // other parts.
  for (const auto& [path, device] : shared_.mirror.devices()) devices.push_back(path);
  for (const auto& path : devices) deviceGone(path);
  shared_.mirror.clear();
  owner_.clear();
  discovery_.ended();
  // A powered adapter that vanishes counts as resetting, and stays so through further losses until
  // a load completes. From poweredOff the phase becomes absent instead, which reads as
  // unsupported.
  setPhase(wasPowered || phase_ == Phase::resetting ? Phase::resetting : Phase::absent);
  refreshState();
}

void BluezCentral::refreshState() {
  AdapterState next = AdapterState::unsupported;
  // Denied access outranks every phase, even a completed load.
  if (accessDenied_) {
    next = AdapterState::unauthorized;
  } else if (phase_ == Phase::starting) {
    next = AdapterState::unknown;
  } else if (phase_ == Phase::resetting) {
    next = AdapterState::resetting;
  } else if (const std::string* path = shared_.mirror.adapterPath();
             path && phase_ == Phase::loaded) {
    const BluezAdapter& adapter = *shared_.mirror.adapter(*path);
    // An adapter that reports no roles is taken to support central. The substring match accepts
    // "central-peripheral" as well as "central".
    bool central = !adapter.roles || std::any_of(adapter.roles->begin(), adapter.roles->end(),
                                                 [](const std::string& role) {
                                                   return role.find("central") != std::string::npos;
                                                 });
    if (central) next = adapter.powered ? AdapterState::poweredOn : AdapterState::poweredOff;
  }
  if (next == state_) return;
  state_ = next;
  shared_.tell([next](CentralDelegate& d) { d.didUpdateState(next); });
}

// --- Object changes ---

void BluezCentral::interfacesAdded(const std::string& path, const BluezInterfaces& interfaces) {
  for (const auto& [interface, props] : interfaces) shared_.mirror.add(path, interface, props);
  if (interfaces.contains(ADAPTER_INTERFACE)) {
    refreshState();
    discovery_.advance();
  }
  if (interfaces.contains(DEVICE_INTERFACE)) discovery_.deviceSeen(path);
  // Any added object may complete the services a device is waiting for, so each waiting device is
  // checked again, from a copied list.
  std::vector<std::string> waiting;
  for (const auto& [device, record] : shared_.devices) {
    if (record.servicesWanted) waiting.push_back(device);
  }
  for (const auto& device : waiting) gatt_.servicesMayBeReady(device);
}

void BluezCentral::interfacesRemoved(const std::string& path,
                                     const std::vector<std::string>& interfaces) {
  for (const auto& interface : interfaces) {
    if (interface == DEVICE_INTERFACE) deviceGone(path);
    const std::string* adapter = shared_.mirror.adapterPath();
    // Worked out before the removal, after which adapterPath may name another adapter or none.
    // Losing an adapter other than the current one does not end discovery.
    bool ourAdapter = interface == ADAPTER_INTERFACE && adapter && *adapter == path;
    shared_.mirror.remove(path, interface);
    if (interface == ADAPTER_INTERFACE) {
      if (ourAdapter) discovery_.ended();
      refreshState();
      discovery_.advance();
    }
  }
}

void BluezCentral::propertiesChanged(const std::string& path, const std::string& interface,
                                     const BluezProperties& changed,
                                     const std::vector<std::string>& invalidated) {
  if (interface == DEVICE_INTERFACE) {
    const BluezDevice* before = shared_.mirror.device(path);
    bool wasConnected = before && before->connected;
    shared_.mirror.change(path, interface, changed, invalidated);
    // An empty optional does not equal false, so a change that leaves out Connected never ends the
    // connection.
    if (wasConnected && changed.connected == false) connectionEnded(path);
    discovery_.deviceSeen(path);
    gatt_.servicesMayBeReady(path);
  } else if (interface == CHARACTERISTIC_INTERFACE) {
    shared_.mirror.change(path, interface, changed, invalidated);
    if (changed.value) gatt_.valueChanged(path, *changed.value);
  } else {
    shared_.mirror.change(path, interface, changed, invalidated);
    if (interface == ADAPTER_INTERFACE) {
      // Powering off ends every discovery session there is.
      const std::string* adapter = shared_.mirror.adapterPath();
      if (changed.powered == false && adapter && *adapter == path) discovery_.ended();
      refreshState();
      discovery_.advance();
    }
  }
}

// Call while the mirror still holds the device: its connected flag decides whether a connection
// has to be ended too.
void BluezCentral::deviceGone(const std::string& path) {
  const BluezDevice* device = shared_.mirror.device(path);
  discovery_.deviceGone(path);
  if (device && device->connected) connectionEnded(path);
}

void BluezCentral::connectionEnded(const std::string& path) {
  gatt_.connectionEnded(path);
  connections_.ended(path);
}

// --- Questions the bridge asks ---

std::optional<std::string> BluezCentral::name(const PeripheralId& id) {
  auto path = shared_.mirror.pathOf(id);
  return path ? shared_.mirror.device(*path)->name : std::nullopt;
}

std::vector<PeripheralId> BluezCentral::retrieveConnectedPeripherals(const Uuid& service) {
  std::vector<PeripheralId> found;
  const std::string text = bluezUuidText(service);
  for (const auto& [path, device] : shared_.mirror.devices()) {
    if (!device.connected) continue;
    auto services = shared_.mirror.servicesOf(path);
    // Either source is enough: the UUIDs listed on the device, kept as text, or the services found
    // under its path.
    bool has = std::find(device.uuids.begin(), device.uuids.end(), text) != device.uuids.end() ||
               std::any_of(services.begin(), services.end(),
                           [&](const auto& s) { return s.second.uuid == service; });
    if (auto id = shared_.mirror.idOf(path); has && id) found.push_back(*id);
  }
  return found;
}

}  // namespace notebook
