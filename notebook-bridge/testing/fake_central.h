// A Bluetooth central for tests. It holds scripted peripherals, records every
// call the bridge makes, and delivers its callbacks through the test's manual
// queue, as a real backend delivers them on the bridge's queue.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "dispatch/testing/manual_queue.h"
#include "notebook-bridge/bluetooth_central.h"

namespace notebook {

struct FakeCharacteristic {
  Uuid uuid;
  uint8_t properties = 0;
  std::optional<Bytes> value;
  bool answersRead = true;
  ErrorText readError;
};

inline FakeCharacteristic fakeCharacteristic(Uuid uuid, uint8_t properties,
                                             std::optional<Bytes> value = std::nullopt) {
  return {uuid, properties, std::move(value), true, std::nullopt};
}

struct FakeService {
  Uuid uuid;
  std::vector<FakeCharacteristic> characteristics;
};

enum class ConnectBehaviour { connects, fails, neverAnswers };

struct FakePeripheral {
  PeripheralId id;
  std::optional<std::string> name;            // the platform's cached name
  std::optional<std::string> advertisedName;  // the advertisement's local name
  std::vector<FakeService> services;
  ErrorText servicesError;
  bool connectedToHost = false;  // reported by retrieveConnectedPeripherals
  bool knownToPlatform = true;   // found by knowsPeripheral
  ConnectBehaviour onConnect = ConnectBehaviour::connects;
  ErrorText connectError;
  bool windsDownAtOnce = true;  // false: stays disconnecting until finishDisconnect
  size_t maxWriteLength = 182;
  PeripheralState state = PeripheralState::disconnected;
};

class FakeCentral final : public BluetoothCentral {
 public:
  FakeCentral(nexil::ManualQueue& queue, AdapterState state) : queue_(queue), state_(state) {}

  // Scripting, by the test.
  void attach(CentralDelegate& delegate) { delegate_ = &delegate; }
  FakePeripheral& add(FakePeripheral peripheral);
  FakePeripheral& peripheral(const PeripheralId& id) { return peripherals_.at(id); }
  // Reports a state change through the queue, or sets the state silently.
  void setState(AdapterState state);
  void setStateNow(AdapterState state) { state_ = state; }
  void advertise(const PeripheralId& id);
  void notify(const PeripheralId& id, const Uuid& characteristic, const Bytes& value,
              const ErrorText& error = std::nullopt);
  void dropConnection(const PeripheralId& id, const ErrorText& error = std::nullopt);
  void finishDisconnect(const PeripheralId& id);
  // The calls made since the last take, one text each ("connect 0A", ...).
  std::vector<std::string> takeCalls() { return std::exchange(calls_, {}); }
  bool scanning() const { return scanning_; }

  // BluetoothCentral.
  AdapterState state() override { return state_; }
  void scan() override;
  void stopScan() override;
  std::vector<PeripheralId> retrieveConnectedPeripherals(const Uuid& service) override;
  bool knowsPeripheral(const PeripheralId& id) override;
  void connect(const PeripheralId& id) override;
  void cancelConnection(const PeripheralId& id) override;
  std::optional<std::string> name(const PeripheralId& id) override;
  PeripheralState peripheralState(const PeripheralId& id) override;
  void discoverServices(const PeripheralId& id, const std::vector<Uuid>& uuids) override;
  void discoverCharacteristics(const PeripheralId& id, const Service& service) override;
  void readValue(const PeripheralId& id, const Characteristic& characteristic) override;
  void setNotify(const PeripheralId& id, const Characteristic& characteristic) override;
  void writeWithoutResponse(const PeripheralId& id, const Characteristic& characteristic,
                            const Bytes& value) override;
  size_t maximumWriteLength(const PeripheralId& id) override;

 private:
  void record(std::string call) { calls_.push_back(std::move(call)); }
  void deliver(std::function<void(CentralDelegate&)> callback);
  const FakeService* findService(const FakePeripheral& p, const Uuid& uuid) const;

  nexil::ManualQueue& queue_;
  CentralDelegate* delegate_ = nullptr;
  AdapterState state_;
  bool scanning_ = false;
  std::map<PeripheralId, FakePeripheral> peripherals_;
  std::vector<std::string> calls_;
};

// Short names used in the call records and in tests.
std::string shortName(const Uuid& uuid);    // "FFE1" for a 16-bit UUID
std::string label(const PeripheralId& id);  // the identifier's last two digits
Characteristic characteristicOf(const FakeService& service, const FakeCharacteristic& c);

}  // namespace notebook
