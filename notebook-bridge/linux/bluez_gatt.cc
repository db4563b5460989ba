/*
 * Answers GATT requests from the mirror's objects and from calls to BlueZ, and passes results to
 * the delegate through shared_.tell. A request for services is kept in the device's record until
 * servicesMayBeReady finds the device connected and resolved; characteristics are answered
 * straight from the mirror. Reads and notifications meet in the same record, where
 * readEchoExpected and notifying decide whether a changed value is passed on. The end of a
 * connection and the loss of the bus clear what the record can no longer expect.
 */
#include "notebook-bridge/linux/bluez_gatt.h"

#include <algorithm>
#include <utility>

namespace notebook {
namespace {

// The smallest ATT MTU is 23 bytes, and 3 of them go to the opcode and the handle of a write,
// which leaves 20.
constexpr size_t DEFAULT_MAX_WRITE = 20;

}  // namespace

void BluezGatt::discoverServices(const PeripheralId& id, const std::vector<Uuid>& uuids) {
  auto path = shared_.mirror.pathOf(id);
  if (!path) {
    shared_.tell(
        [id](CentralDelegate& d) { d.didDiscoverServices(id, {}, "the notebook is gone"); });
    return;
  }
  // A newer request replaces one still waiting, so the two get a single answer, for the newer
  // list.
  shared_.devices[*path].servicesWanted = uuids;
  // A device that is already resolved may announce nothing more, so the check cannot be left to
  // the next change.
  shared_.queue.post([this, path = *path] { servicesMayBeReady(path); });
}

// BlueZ announces the objects and the resolved flag in one go, but not always
// in that order: when one asked for is missing, one round trip to BlueZ,
// whose reply comes after everything it had to announce, settles it.
void BluezGatt::servicesMayBeReady(const std::string& path) {
  BluezDeviceRecord* record = shared_.record(path);
  if (!record || !record->servicesWanted || record->servicesBarrier) return;
  const BluezDevice* device = shared_.mirror.device(path);
  if (!device || !device->connected || !device->servicesResolved) return;
  const auto services = shared_.mirror.servicesOf(path);
  const auto& wanted = *record->servicesWanted;
  // An empty list counts as found and is answered at once with no services. A service whose UUID
  // did not parse matches nothing.
  bool all = std::all_of(wanted.begin(), wanted.end(), [&](const Uuid& uuid) {
    return std::any_of(services.begin(), services.end(),
                       [&](const auto& s) { return s.second.uuid == uuid; });
  });
  if (all) {
    deliverServices(path);
    return;
  }
  // While this is set, further changes of the device return early above instead of starting a
  // second round trip.
  record->servicesBarrier = true;
  bool sent = bus_.roundTrip(path, [this, path](const BluezResult&) {
    BluezDeviceRecord* waiting = shared_.record(path);
    // When connectionEnded or busLost has already cleared the flag, the reply is dropped.
    if (!waiting || !std::exchange(waiting->servicesBarrier, false)) return;
    const BluezDevice* d = shared_.mirror.device(path);
    // Services still missing now are simply left out of the answer, without an error. If the
    // device is no longer resolved, the request stays and a later change judges it again.
    if (d && d->connected && d->servicesResolved) deliverServices(path);
  });
  if (!sent) record->servicesBarrier = false;
}

void BluezGatt::deliverServices(const std::string& path) {
  BluezDeviceRecord* record = shared_.record(path);
  if (!record || !record->servicesWanted) return;
  // The list is moved out before the answer is told, so it is answered once. It must be a copy:
  // dropIfIdle may erase the record, and the pointer is not to be used after that.
  const auto wanted = *std::exchange(record->servicesWanted, std::nullopt);
  shared_.dropIfIdle(path);
  std::vector<Service> services;
  for (const auto& [servicePath, s] : shared_.mirror.servicesOf(path)) {
    if (s.uuid && std::find(wanted.begin(), wanted.end(), *s.uuid) != wanted.end()) {
      services.push_back({servicePath, *s.uuid});
    }
  }
  auto id = shared_.mirror.idOf(path);
  if (!id) return;
  shared_.tell([id = *id, services](CentralDelegate& d) {
    d.didDiscoverServices(id, services, std::nullopt);
  });
}

// BlueZ is not asked, so this is only as complete as the mirror: a service it does not know gives
// an empty list and no error.
void BluezGatt::discoverCharacteristics(const PeripheralId& id, const Service& service) {
  std::vector<Characteristic> found;
  for (const auto& [path, c] : shared_.mirror.characteristicsOf(service.handle)) {
    if (c.uuid) found.push_back({path, *c.uuid, c.properties});
  }
  shared_.tell([id, service, found](CentralDelegate& d) {
    d.didDiscoverCharacteristics(id, service, found, std::nullopt);
  });
}

void BluezGatt::readValue(const PeripheralId& id, const Characteristic& characteristic) {
  // A read makes BlueZ announce the new value before it replies: that is not
  // a notification.
  auto device = shared_.mirror.deviceOfCharacteristic(characteristic.handle);
  // Marked before the call goes out, so that a change arriving ahead of the reply already finds
  // the mark.
  if (device) shared_.devices[*device].readEchoExpected.insert(characteristic.handle);
  // Everything is captured by value because the reply comes long after readValue has returned.
  auto echoSettled = [this, device, handle = characteristic.handle] {
    BluezDeviceRecord* record = device ? shared_.record(*device) : nullptr;
    if (!record) return;
    record->readEchoExpected.erase(handle);
    shared_.dropIfIdle(*device);
  };
  bool sent = bus_.readValue(
      characteristic.handle,
      [this, id, characteristic, echoSettled](const BluezResult& result, const Bytes& value) {
        // Any echo came before this reply; none may eat a later notification.
        echoSettled();
        ErrorText error = result ? std::optional(result->text) : std::nullopt;
        shared_.tell([id, characteristic, error, value](CentralDelegate& d) {
          d.didUpdateValue(id, characteristic, error ? std::nullopt : std::optional(value), error);
        });
      });
  if (!sent) {
    echoSettled();
    shared_.tell([id, characteristic](CentralDelegate& d) {
      d.didUpdateValue(id, characteristic, std::nullopt, "the system bus is not reachable");
    });
  }
}

void BluezGatt::valueChanged(const std::string& path, const Bytes& value) {
  auto device = shared_.mirror.deviceOfCharacteristic(path);
  BluezDeviceRecord* record = device ? shared_.record(*device) : nullptr;
  // The erase comes before the test of notifying, so an echo uses up its mark even where nobody
  // asked for notifications. With a read under way on a notifying characteristic, the first change
  // is swallowed and the next one is told.
  if (!record || record->readEchoExpected.erase(path) > 0 || !record->notifying.contains(path)) {
    return;
  }
  auto id = shared_.mirror.idOf(*device);
  const BluezCharacteristic* c = shared_.mirror.characteristic(path);
  if (!id || !c || !c->uuid) return;
  Characteristic characteristic{path, *c->uuid, c->properties};
  shared_.tell([id = *id, characteristic, value](CentralDelegate& d) {
    d.didUpdateValue(id, characteristic, value, std::nullopt);
  });
}

void BluezGatt::setNotify(const Characteristic& characteristic) {
  auto device = shared_.mirror.deviceOfCharacteristic(characteristic.handle);
  // insert reports false for a path already in the set, so a repeated request sends nothing until
  // connectionEnded has emptied it.
  if (!device || !shared_.devices[*device].notifying.insert(characteristic.handle).second) return;
  // Not sent means the bus is gone: that is told on its own, and clears the record.
  (void)bus_.startNotify(characteristic.handle);
}

void BluezGatt::writeWithoutResponse(const Characteristic& characteristic, const Bytes& value) {
  // A write without response has no answer to give; a lost bus is told on its own.
  (void)bus_.writeCommand(characteristic.handle, value);
}

size_t BluezGatt::maximumWriteLength(const PeripheralId& id) const {
  auto path = shared_.mirror.pathOf(id);
  uint16_t mtu = 0;
  if (path) {
    for (const auto& [servicePath, s] : shared_.mirror.servicesOf(*path)) {
      for (const auto& [charPath, c] : shared_.mirror.characteristicsOf(servicePath)) {
        if (c.mtu) mtu = std::max(mtu, *c.mtu);
      }
    }
  }
  // An MTU of 247 gives 244 bytes. Zero, meaning no characteristic told one, and values up to 3
  // take the default, as the subtraction would leave no room.
  return mtu > 3 ? mtu - 3 : DEFAULT_MAX_WRITE;
}

// Marks of reads under way stay: the read's own reply or busLost removes them.
void BluezGatt::connectionEnded(const std::string& path) {
  BluezDeviceRecord* record = shared_.record(path);
  if (!record) return;
  record->servicesWanted.reset();
  record->servicesBarrier = false;
  record->notifying.clear();
  shared_.dropIfIdle(path);
}

void BluezGatt::busLost() {
  // Records are not dropped here even when they become idle, since erasing from the map would
  // break this loop.
  for (auto& [path, record] : shared_.devices) {
    record.servicesBarrier = false;
    record.readEchoExpected.clear();
  }
}

}  // namespace notebook
