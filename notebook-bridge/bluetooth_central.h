// The Bluetooth LE central role as the bridge uses it: the calls it makes and
// the callbacks it handles.
//
// Contract: every callback of CentralDelegate is delivered on the bridge's
// serial queue, never on a thread of the backend, and never from inside a
// call the bridge made (a backend posts it to the queue instead).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "notebook-bridge/hex.h"
#include "notebook-bridge/uuid.h"

namespace notebook {

using PeripheralId = Uuid;
using ErrorText = std::optional<std::string>;  // a platform error's description

enum class AdapterState : int {
  unknown = 0,
  resetting = 1,
  unsupported = 2,
  unauthorized = 3,
  poweredOff = 4,
  poweredOn = 5,
};

enum class PeripheralState : int {
  disconnected = 0,
  connecting = 1,
  connected = 2,
  disconnecting = 3
};

namespace property {
inline constexpr uint8_t NOTIFY = 0x10;
inline constexpr uint8_t INDICATE = 0x20;
}  // namespace property

struct Service {
  std::string handle;  // the backend's own name for it
  Uuid uuid;
};

struct Characteristic {
  std::string handle;  // the backend's own name for it
  Uuid uuid;
  uint8_t properties = 0;
};

class CentralDelegate {
 public:
  virtual ~CentralDelegate() = default;
  virtual void didUpdateState(AdapterState state) = 0;
  // advertisedName is the advertisement's local name, when it carried one.
  virtual void didDiscover(const PeripheralId& peripheral,
                           const std::optional<std::string>& advertisedName) = 0;
  virtual void didConnect(const PeripheralId& peripheral) = 0;
  virtual void didFailToConnect(const PeripheralId& peripheral, const ErrorText& error) = 0;
  virtual void didDisconnect(const PeripheralId& peripheral, const ErrorText& error) = 0;
  virtual void didDiscoverServices(const PeripheralId& peripheral,
                                   const std::vector<Service>& services,
                                   const ErrorText& error) = 0;
  virtual void didDiscoverCharacteristics(const PeripheralId& peripheral, const Service& service,
                                          const std::vector<Characteristic>& characteristics,
                                          const ErrorText& error) = 0;
  // After a read, and for each notification or indication.
  virtual void didUpdateValue(const PeripheralId& peripheral, const Characteristic& characteristic,
                              const std::optional<Bytes>& value, const ErrorText& error) = 0;
};

class BluetoothCentral {
 public:
  virtual ~BluetoothCentral() = default;

  virtual AdapterState state() = 0;
  // No service filter, duplicates not reported; discoveries until stopScan.
  virtual void scan() = 0;
  virtual void stopScan() = 0;
  // Peripherals already connected to this host that expose the service.
  virtual std::vector<PeripheralId> retrieveConnectedPeripherals(const Uuid& service) = 0;
  // Whether the platform knows a peripheral with this identifier.
  virtual bool knowsPeripheral(const PeripheralId& peripheral) = 0;
  virtual void connect(const PeripheralId& peripheral) = 0;
  virtual void cancelConnection(const PeripheralId& peripheral) = 0;

  virtual std::optional<std::string> name(const PeripheralId& peripheral) = 0;
  virtual PeripheralState peripheralState(const PeripheralId& peripheral) = 0;
  virtual void discoverServices(const PeripheralId& peripheral, const std::vector<Uuid>& uuids) = 0;
  // All of the service's characteristics.
  virtual void discoverCharacteristics(const PeripheralId& peripheral, const Service& service) = 0;
  virtual void readValue(const PeripheralId& peripheral, const Characteristic& characteristic) = 0;
  virtual void setNotify(const PeripheralId& peripheral, const Characteristic& characteristic) = 0;
  // No callback follows.
  virtual void writeWithoutResponse(const PeripheralId& peripheral,
                                    const Characteristic& characteristic, const Bytes& value) = 0;
  // The largest value one write without response may carry.
  virtual size_t maximumWriteLength(const PeripheralId& peripheral) = 0;
};

// Creates the central on first use; it reports to the delegate from then on.
using CentralFactory = std::function<std::unique_ptr<BluetoothCentral>(CentralDelegate&)>;

}  // namespace notebook
