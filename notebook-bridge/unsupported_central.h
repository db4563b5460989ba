// A central for machines without a Bluetooth LE adapter: the state is
// "unsupported", so the power gate refuses every Bluetooth command.
#pragma once

#include "notebook-bridge/bluetooth_central.h"

namespace notebook {

// Requests end where they are made: the class keeps no delegate and no queue, so nothing ever
// calls back after connect, readValue or a discovery. A caller that waits for an answer would wait
// without end, so state() has to be consulted first. The queries agree with that state, with no
// peripheral known, named or connected.
class UnsupportedCentral final : public BluetoothCentral {
 public:
  AdapterState state() override { return AdapterState::unsupported; }
  void scan() override {}
  void stopScan() override {}
  std::vector<PeripheralId> retrieveConnectedPeripherals(const Uuid&) override { return {}; }
  bool knowsPeripheral(const PeripheralId&) override { return false; }
  void connect(const PeripheralId&) override {}
  void cancelConnection(const PeripheralId&) override {}
  std::optional<std::string> name(const PeripheralId&) override { return std::nullopt; }
  PeripheralState peripheralState(const PeripheralId&) override {
    return PeripheralState::disconnected;
  }
  void discoverServices(const PeripheralId&, const std::vector<Uuid>&) override {}
  void discoverCharacteristics(const PeripheralId&, const Service&) override {}
  void readValue(const PeripheralId&, const Characteristic&) override {}
  void setNotify(const PeripheralId&, const Characteristic&) override {}
  void writeWithoutResponse(const PeripheralId&, const Characteristic&, const Bytes&) override {}
  // Zero means that no payload fits; code that cuts a value into pieces of this length would make
  // no progress.
  size_t maximumWriteLength(const PeripheralId&) override { return 0; }
};

}  // namespace notebook
