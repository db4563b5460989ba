// A plain copy of the part of BlueZ's object tree that the bridge uses:
// adapters, devices, GATT services and characteristics, kept up to date from
// GetManagedObjects, InterfacesAdded/Removed and PropertiesChanged. It holds
// plain values, so it is tested without a bus.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "notebook-bridge/uuid.h"

namespace notebook {

inline constexpr const char* ADAPTER_INTERFACE = "org.bluez.Adapter1";
inline constexpr const char* DEVICE_INTERFACE = "org.bluez.Device1";
inline constexpr const char* SERVICE_INTERFACE = "org.bluez.GattService1";
inline constexpr const char* CHARACTERISTIC_INTERFACE = "org.bluez.GattCharacteristic1";

// The properties the bridge reads, as they came off the bus; unset when a
// message did not carry them.
struct BluezProperties {
  std::optional<bool> powered;                    // Adapter1
  std::optional<std::vector<std::string>> roles;  // Adapter1
  std::optional<std::string> address;             // Adapter1, Device1
  std::optional<std::string> name;                // Device1
  std::optional<std::string> adapter;             // Device1
  std::optional<bool> connected;                  // Device1
  std::optional<bool> servicesResolved;           // Device1
  std::optional<std::vector<std::string>> uuids;  // Device1
  std::optional<std::string> uuid;                // GattService1, GattCharacteristic1
  std::optional<std::string> device;              // GattService1
  std::optional<std::string> service;             // GattCharacteristic1
  std::optional<std::vector<std::string>> flags;  // GattCharacteristic1
  std::optional<uint16_t> mtu;                    // GattCharacteristic1
  std::optional<std::vector<uint8_t>> value;      // GattCharacteristic1
};

struct BluezAdapter {
  std::string address;
  bool powered = false;
  std::optional<std::vector<std::string>> roles;  // absent before BlueZ 5.65
};

struct BluezDevice {
  std::string adapter;
  std::string address;
  std::optional<std::string> name;
  bool connected = false;
  bool servicesResolved = false;
  std::vector<std::string> uuids;
};

struct BluezService {
  std::string device;
  std::optional<Uuid> uuid;
};

struct BluezCharacteristic {
  std::string service;
  std::optional<Uuid> uuid;
  uint8_t properties = 0;
  std::optional<uint16_t> mtu;
};

class BluezMirror {
 public:
  void add(const std::string& path, const std::string& interface, const BluezProperties& props);
  void remove(const std::string& path, const std::string& interface);
  // Same as add for an object already known; a change for an unknown object
  // is ignored.
  void change(const std::string& path, const std::string& interface, const BluezProperties& props,
              const std::vector<std::string>& invalidated);
  void clear();

  // The first adapter by path (hci0 before hci1), or none.
  const std::string* adapterPath() const;
  const BluezAdapter* adapter(const std::string& path) const;
  const BluezDevice* device(const std::string& path) const;
  const BluezCharacteristic* characteristic(const std::string& path) const;
  const std::map<std::string, BluezDevice>& devices() const { return devices_; }
  // A device's services and a service's characteristics, by path order.
  std::vector<std::pair<std::string, BluezService>> servicesOf(const std::string& device) const;
  std::vector<std::pair<std::string, BluezCharacteristic>> characteristicsOf(
      const std::string& service) const;
  // The device a characteristic belongs to, or none.
  std::optional<std::string> deviceOfCharacteristic(const std::string& path) const;

  // Whether the first adapter is there and powered.
  bool adapterPowered() const;
  // The peripheral identifier of a device on the first adapter, or none (a
  // device of another adapter, or one whose addresses do not read).
  std::optional<Uuid> idOf(const std::string& devicePath) const;
  // The path of the device with that identifier, or none.
  std::optional<std::string> pathOf(const Uuid& id) const;

 private:
  std::map<std::string, BluezAdapter> adapters_;
  std::map<std::string, BluezDevice> devices_;
  std::map<std::string, BluezService> services_;
  std::map<std::string, BluezCharacteristic> characteristics_;
};

// BlueZ's text UUIDs ("0000ffe1-0000-1000-8000-00805f9b34fb").
std::optional<Uuid> parseBluezUuid(const std::string& text);
std::string bluezUuidText(const Uuid& uuid);
// Flags strings as property bits (notify 0x10, indicate 0x20, ...).
uint8_t propertyBits(const std::vector<std::string>& flags);

// The peripheral identifier of a device: its address and its adapter's, so
// that it stays the same for as long as both addresses do, and can be read
// back. Addresses are "AA:BB:CC:DD:EE:FF".
std::optional<Uuid> peripheralIdFor(const std::string& adapterAddress,
                                    const std::string& deviceAddress);

}  // namespace notebook
