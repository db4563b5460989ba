// The central's connections on BlueZ.
//
// What BlueZ does decides the state, never a flag of ours alone: one Connect
// at a time per device (BlueZ refuses a second while one is pending, and the
// pending one answers for both); a cancelled attempt fails quietly, and a
// connect asked for while it winds down is made once it has ended.
#pragma once

#include <string>

#include "notebook-bridge/linux/bluez_bus.h"
#include "notebook-bridge/linux/bluez_devices.h"

namespace notebook {

class BluezConnections {
 public:
  BluezConnections(BluezShared& shared, BluezBus& bus) : shared_(shared), bus_(bus) {}

  PeripheralState state(const PeripheralId& id) const;
  void connect(const PeripheralId& id);
  void cancel(const PeripheralId& id);
  // BlueZ says the device is no longer connected, or it is gone: the bridge
  // is told, unless a Connect is pending, whose reply answers instead.
  void ended(const std::string& path);
  // The bus is gone: what was asked and not answered never will be now.
  void busLost();

 private:
  void issueConnect(const std::string& path, const PeripheralId& id);
  void onConnectReply(const std::string& path, const PeripheralId& id, const BluezResult& result);

  BluezShared& shared_;
  BluezBus& bus_;
};

}  // namespace notebook
