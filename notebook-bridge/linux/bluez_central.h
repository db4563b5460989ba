// The Bluetooth LE central on BlueZ: the facade the bridge calls, over the
// parts that follow BlueZ (bluez_discovery, bluez_connections, bluez_gatt)
// and the bus they talk through (bluez_bus.h).
//
// Here: BlueZ's presence and the adapter's state, and the mirror of BlueZ's
// objects kept up to date from the bus's events, each handed on to the part
// it concerns. Everything runs on the bridge's queue.
//
// What BlueZ does decides the state here, never a flag of ours alone. Losing
// the bus is a state (resetting, or unsupported), not a crash: the bus is
// watched for and BlueZ followed again once it is back.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dispatch/task_queue.h"
#include "notebook-bridge/bluetooth_central.h"
#include "notebook-bridge/linux/bluez_bus.h"
#include "notebook-bridge/linux/bluez_connections.h"
#include "notebook-bridge/linux/bluez_devices.h"
#include "notebook-bridge/linux/bluez_discovery.h"
#include "notebook-bridge/linux/bluez_gatt.h"

namespace notebook {

class BluezCentral final : public BluetoothCentral, private BluezBusEvents {
 public:
  using BusFactory =
      std::function<std::unique_ptr<BluezBus>(nexil::TaskQueue& queue, BluezBusEvents& events)>;

  BluezCentral(nexil::TaskQueue& queue, CentralDelegate& delegate, const BusFactory& makeBus);

  AdapterState state() override { return state_; }
  void scan() override { discovery_.scan(); }
  void stopScan() override { discovery_.stopScan(); }
  std::vector<PeripheralId> retrieveConnectedPeripherals(const Uuid& service) override;
  bool knowsPeripheral(const PeripheralId& id) override {
    return shared_.mirror.pathOf(id).has_value();
  }
  void connect(const PeripheralId& id) override { connections_.connect(id); }
  void cancelConnection(const PeripheralId& id) override { connections_.cancel(id); }
  std::optional<std::string> name(const PeripheralId& id) override;
  PeripheralState peripheralState(const PeripheralId& id) override {
    return connections_.state(id);
  }
  void discoverServices(const PeripheralId& id, const std::vector<Uuid>& uuids) override {
    gatt_.discoverServices(id, uuids);
  }
  void discoverCharacteristics(const PeripheralId& id, const Service& service) override {
    gatt_.discoverCharacteristics(id, service);
  }
  void readValue(const PeripheralId& id, const Characteristic& characteristic) override {
    gatt_.readValue(id, characteristic);
  }
  void setNotify(const PeripheralId&, const Characteristic& characteristic) override {
    gatt_.setNotify(characteristic);
  }
  void writeWithoutResponse(const PeripheralId&, const Characteristic& characteristic,
                            const Bytes& value) override {
    gatt_.writeWithoutResponse(characteristic, value);
  }
  size_t maximumWriteLength(const PeripheralId& id) override {
    return gatt_.maximumWriteLength(id);
  }

 private:
  enum class Phase { starting, loaded, resetting, absent };

  void busLost() override;
  void ownerChanged(const std::string& owner) override;
  void interfacesAdded(const std::string& path, const BluezInterfaces& interfaces) override;
  void interfacesRemoved(const std::string& path,
                         const std::vector<std::string>& interfaces) override;
  void propertiesChanged(const std::string& path, const std::string& interface,
                         const BluezProperties& changed,
                         const std::vector<std::string>& invalidated) override;

  void loadObjects();
  void onObjects(const BluezObjects& objects);
  void onOwnerLost();
  void setPhase(Phase phase);
  // A device that vanishes, alone or with BlueZ, ends its connection.
  void deviceGone(const std::string& path);
  void connectionEnded(const std::string& path);
  void refreshState();

  BluezShared shared_;
  std::unique_ptr<BluezBus> bus_;
  BluezDiscovery discovery_;
  BluezConnections connections_;
  BluezGatt gatt_;

  std::string owner_;  // unique bus name of org.bluez; empty while nobody owns it
  Phase phase_ = Phase::starting;
  bool accessDenied_ = false;
  AdapterState state_ = AdapterState::unknown;
};

}  // namespace notebook
