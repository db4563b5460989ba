/*
 * Plays the Bluetooth side for the bridge's tests from scripted peripherals. Commands that drive
 * the radio are recorded as short text lines for a test to compare, and their answers are posted
 * to the queue instead of being given inside the call, so the bridge hears nothing until the test
 * runs the queue. A delegate must be attached before the first such task runs. Looking up a
 * peripheral that was not added mostly throws, through at().
 */
#include "notebook-bridge/testing/fake_central.h"

namespace notebook {

// Takes the four digits that differ between short UUIDs: "0000FFE0-0000-1000-8000-00805F9B34FB"
// gives "FFE0".
std::string shortName(const Uuid& uuid) {
  return uuid.text().substr(4, 4);
}

// The last two of the 36 characters, so the peripheral whose last byte is 1 is recorded as "01".
std::string label(const PeripheralId& id) {
  return id.text().substr(34);
}

// The handle joins service and characteristic, as in "FFE0/FFE1"; readValue finds its
// characteristic again by this text.
Characteristic characteristicOf(const FakeService& service, const FakeCharacteristic& c) {
  return {shortName(service.uuid) + "/" + shortName(c.uuid), c.uuid, c.properties};
}

// Replaces a peripheral that has the same id. The reference returned stays valid as others are
// added, so a test can go on changing the script through it.
FakePeripheral& FakeCentral::add(FakePeripheral peripheral) {
  auto id = peripheral.id;
  return peripherals_.insert_or_assign(id, std::move(peripheral)).first->second;
}

// delegate_ is read when the task runs, not when it is queued.
void FakeCentral::deliver(std::function<void(CentralDelegate&)> callback) {
  queue_.post([this, callback = std::move(callback)] { callback(*delegate_); });
}

void FakeCentral::setState(AdapterState state) {
  deliver([this, state](CentralDelegate& d) {
    // Set inside the task and before the report, because the bridge asks the central for its state
    // again while handling it.
    state_ = state;
    d.didUpdateState(state);
  });
}

void FakeCentral::advertise(const PeripheralId& id) {
  auto name = peripherals_.at(id).advertisedName;
  deliver([id, name](CentralDelegate& d) { d.didDiscover(id, name); });
}

// Only the first characteristic with this UUID is reported; if there is none, nothing is queued.
void FakeCentral::notify(const PeripheralId& id, const Uuid& characteristic, const Bytes& value,
                         const ErrorText& error) {
  for (const auto& service : peripherals_.at(id).services) {
    for (const auto& c : service.characteristics) {
      if (c.uuid != characteristic) continue;
      deliver([id, ch = characteristicOf(service, c), value, error](CentralDelegate& d) {
        d.didUpdateValue(id, ch, value, error);
      });
      return;
    }
  }
}

void FakeCentral::dropConnection(const PeripheralId& id, const ErrorText& error) {
  // Changes at once, so the peripheral already reads as disconnected before the bridge has been
  // told.
  peripherals_.at(id).state = PeripheralState::disconnected;
  deliver([id, error](CentralDelegate& d) { d.didDisconnect(id, error); });
}

// Completes a cancel that was left at disconnecting because windsDownAtOnce is false.
void FakeCentral::finishDisconnect(const PeripheralId& id) {
  peripherals_.at(id).state = PeripheralState::disconnected;
  deliver([id](CentralDelegate& d) { d.didDisconnect(id, std::nullopt); });
}

void FakeCentral::scan() {
  record("scan");
  scanning_ = true;
}

void FakeCentral::stopScan() {
  record("stopScan");
  scanning_ = false;
}

std::vector<PeripheralId> FakeCentral::retrieveConnectedPeripherals(const Uuid& service) {
  record("retrieveConnected " + shortName(service));
  std::vector<PeripheralId> found;
  for (const auto& [id, p] : peripherals_) {
    // Needs both: a peripheral connected to the host but without the service is left out.
    if (p.connectedToHost && findService(p, service)) found.push_back(id);
  }
  return found;
}

bool FakeCentral::knowsPeripheral(const PeripheralId& id) {
  auto p = peripherals_.find(id);
  // Being in the script is not enough; knownToPlatform also has to be set.
  return p != peripherals_.end() && p->second.knownToPlatform;
}

void FakeCentral::connect(const PeripheralId& id) {
  record("connect " + label(id));
  auto& p = peripherals_.at(id);
  p.state = PeripheralState::connecting;
  switch (p.onConnect) {
    case ConnectBehaviour::connects:
      deliver([this, id](CentralDelegate& d) {
        peripherals_.at(id).state = PeripheralState::connected;
        d.didConnect(id);
      });
      break;
    case ConnectBehaviour::fails:
      deliver([this, id, error = p.connectError](CentralDelegate& d) {
        peripherals_.at(id).state = PeripheralState::disconnected;
        d.didFailToConnect(id, error);
      });
      break;
    // Stays at connecting with no callback, which lets a test reach a time-out or a cancel.
    case ConnectBehaviour::neverAnswers:
      break;
  }
}

void FakeCentral::cancelConnection(const PeripheralId& id) {
  record("cancel " + label(id));
  auto& p = peripherals_.at(id);
  // Taken before the state is overwritten, as it decides the answer: didDisconnect for a made
  // connection, didFailToConnect for one still being attempted.
  bool wasConnected = p.state == PeripheralState::connected;
  // With nothing to cancel, or a cancel already under way, the call is recorded but brings no
  // callback.
  if (!wasConnected && p.state != PeripheralState::connecting) return;
  p.state = PeripheralState::disconnecting;
  if (!p.windsDownAtOnce) return;
  deliver([this, id, wasConnected](CentralDelegate& d) {
    peripherals_.at(id).state = PeripheralState::disconnected;
    if (wasConnected) {
      d.didDisconnect(id, std::nullopt);
    } else {
      d.didFailToConnect(id, std::nullopt);
    }
  });
}

std::optional<std::string> FakeCentral::name(const PeripheralId& id) {
  return peripherals_.at(id).name;
}

PeripheralState FakeCentral::peripheralState(const PeripheralId& id) {
  return peripherals_.at(id).state;
}

const FakeService* FakeCentral::findService(const FakePeripheral& p, const Uuid& uuid) const {
  for (const auto& s : p.services) {
    if (s.uuid == uuid) return &s;
  }
  return nullptr;
}

void FakeCentral::discoverServices(const PeripheralId& id, const std::vector<Uuid>& uuids) {
  std::string call = "discoverServices " + label(id);
  for (const auto& u : uuids) call += " " + shortName(u);
  record(call);
  const auto& p = peripherals_.at(id);
  std::vector<Service> found;
  // Results follow the script's order, not that of the request, and services missing from the
  // script are left out.
  for (const auto& s : p.services) {
    for (const auto& u : uuids) {
      if (s.uuid == u) found.push_back({shortName(s.uuid), s.uuid});
    }
  }
  // The found services are sent along even when the script sets an error.
  deliver([id, found, error = p.servicesError](CentralDelegate& d) {
    d.didDiscoverServices(id, found, error);
  });
}

void FakeCentral::discoverCharacteristics(const PeripheralId& id, const Service& service) {
  record("discoverCharacteristics " + shortName(service.uuid));
  std::vector<Characteristic> found;
  // A service that is not in the script gives an empty list and no error.
  if (const auto* s = findService(peripherals_.at(id), service.uuid)) {
    for (const auto& c : s->characteristics) found.push_back(characteristicOf(*s, c));
  }
  deliver([id, service, found](CentralDelegate& d) {
    d.didDiscoverCharacteristics(id, service, found, std::nullopt);
  });
}

void FakeCentral::readValue(const PeripheralId& id, const Characteristic& characteristic) {
  record("read " + characteristic.handle);
  for (const auto& s : peripherals_.at(id).services) {
    for (const auto& c : s.characteristics) {
      // With answersRead false the read is recorded but stays unanswered.
      if (characteristicOf(s, c).handle != characteristic.handle || !c.answersRead) continue;
      deliver([id, characteristic, value = c.value, error = c.readError](CentralDelegate& d) {
        d.didUpdateValue(id, characteristic, value, error);
      });
    }
  }
}

void FakeCentral::setNotify(const PeripheralId&, const Characteristic& characteristic) {
  // Queues no answer; values arrive only when a test calls notify, whether or not this was called.
  record("notify " + characteristic.handle);
}

void FakeCentral::writeWithoutResponse(const PeripheralId&, const Characteristic& characteristic,
                                       const Bytes& value) {
  record("write " + characteristic.handle + " " + toHex(value));
}

size_t FakeCentral::maximumWriteLength(const PeripheralId& id) {
  return peripherals_.at(id).maxWriteLength;
}

}  // namespace notebook
