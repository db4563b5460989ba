// BlueZ as the central's state machines see it: the calls they make on the
// system bus, and what the bus tells them, all as plain values.
//
// BluezSystemBus (bluez_system_bus.h) is the real one, over sdbus-c++;
// FakeBluezBus (testing/fake_bluez_bus.h) records the calls for tests on the
// manual queue, where a test answers them.
//
// Threads: every call is made on the central's queue, and every reply and
// event is delivered there, never from inside the call that asked.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "notebook-bridge/hex.h"
#include "notebook-bridge/linux/bluez_mirror.h"

namespace notebook {

// A D-Bus error reply, or none.
struct BluezError {
  std::string name;  // "org.bluez.Error.InProgress"
  std::string text;  // the error's message, else its name
};
using BluezResult = std::optional<BluezError>;

using BluezInterfaces = std::map<std::string, BluezProperties>;
using BluezObjects = std::map<std::string, BluezInterfaces>;

// What the bus tells the central. The signals come only from the current
// owner of org.bluez; one sent by the previous owner after a change of hands
// is not delivered.
class BluezBusEvents {
 public:
  virtual ~BluezBusEvents() = default;
  // The connection to the bus is gone; no reply still owed will come. The
  // bus is watched for, and `ownerChanged` follows once it is back.
  virtual void busLost() = 0;
  // org.bluez has a new owner (a unique bus name), or none ("").
  virtual void ownerChanged(const std::string& owner) = 0;
  virtual void interfacesAdded(const std::string& path, const BluezInterfaces& interfaces) = 0;
  virtual void interfacesRemoved(const std::string& path,
                                 const std::vector<std::string>& interfaces) = 0;
  virtual void propertiesChanged(const std::string& path, const std::string& interface,
                                 const BluezProperties& changed,
                                 const std::vector<std::string>& invalidated) = 0;
};

// The calls. Each returns false when it could not be sent (there is no bus):
// its reply then never comes. Paths are BlueZ's object paths.
class BluezBus {
 public:
  using Done = std::function<void(const BluezResult&)>;
  using ObjectsReply = std::function<void(const BluezResult&, const BluezObjects&)>;
  using ValueReply = std::function<void(const BluezResult&, const Bytes&)>;

  virtual ~BluezBus() = default;

  // Connects and asks who owns org.bluez; false when there is no bus now (it
  // is then watched for).
  virtual bool start() = 0;

  // ObjectManager.GetManagedObjects on "/". A reply from an owner that has
  // since given way is not delivered.
  virtual bool getManagedObjects(ObjectsReply reply) = 0;
  // Adapter1: a filter for LE without duplicates, then the session.
  virtual bool setDiscoveryFilter(const std::string& adapter, Done done) = 0;
  virtual bool startDiscovery(const std::string& adapter, Done done) = 0;
  virtual bool stopDiscovery(const std::string& adapter, Done done) = 0;
  // Device1.
  virtual bool connect(const std::string& device, Done done) = 0;
  virtual bool disconnect(const std::string& device, Done done) = 0;
  // A round trip to BlueZ (a Get of Device1.ServicesResolved): its reply
  // comes after every signal BlueZ sent before it.
  virtual bool roundTrip(const std::string& device, Done done) = 0;
  // GattCharacteristic1; a notification arrives as a change of Value.
  virtual bool readValue(const std::string& characteristic, ValueReply reply) = 0;
  virtual bool startNotify(const std::string& characteristic) = 0;
  virtual bool writeCommand(const std::string& characteristic, const Bytes& value) = 0;
};

}  // namespace notebook
