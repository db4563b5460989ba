// GATT on BlueZ: a connected device's services, their characteristics, and
// values read, written and notified.
//
// Services are judged once BlueZ says they are resolved: objects may outlive
// a connection in its cache, and only then are they trusted.
#pragma once

#include <string>
#include <vector>

#include "notebook-bridge/linux/bluez_bus.h"
#include "notebook-bridge/linux/bluez_devices.h"

namespace notebook {

class BluezGatt {
 public:
  BluezGatt(BluezShared& shared, BluezBus& bus) : shared_(shared), bus_(bus) {}

  void discoverServices(const PeripheralId& id, const std::vector<Uuid>& uuids);
  void discoverCharacteristics(const PeripheralId& id, const Service& service);
  void readValue(const PeripheralId& id, const Characteristic& characteristic);
  void setNotify(const Characteristic& characteristic);
  void writeWithoutResponse(const Characteristic& characteristic, const Bytes& value);
  size_t maximumWriteLength(const PeripheralId& id) const;

  // After any change of a device or of the objects: a wait for services may
  // be over.
  void servicesMayBeReady(const std::string& device);
  // A characteristic's value changed (the mirror already holds it).
  void valueChanged(const std::string& characteristic, const Bytes& value);
  // A wait for services and the notifications end with the connection.
  void connectionEnded(const std::string& device);
  // No reply owed will come.
  void busLost();

 private:
  void deliverServices(const std::string& device);

  BluezShared& shared_;
  BluezBus& bus_;
};

}  // namespace notebook
