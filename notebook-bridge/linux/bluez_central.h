// The Bluetooth LE central on BlueZ, over the system D-Bus (sdbus-c++).
//
// One explicit bus connection, whose own event-loop thread receives signals
// and replies; each is turned into plain values there and posted to the
// bridge's queue, where the mirror of BlueZ's objects lives and every
// delegate callback is made. Calls are asynchronous: nothing blocks the
// queue. Signals count only when they come from the current owner of
// org.bluez, so no other client can pose as BlueZ.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "dispatch/task_queue.h"
#include "notebook-bridge/bluetooth_central.h"
#include "notebook-bridge/linux/bluez_mirror.h"

namespace sdbus {
class IConnection;
class IProxy;
class Message;
}  // namespace sdbus

namespace notebook {

class BluezCentral final : public BluetoothCentral {
 public:
  BluezCentral(nexil::TaskQueue& queue, CentralDelegate& delegate);
  ~BluezCentral() override;

  AdapterState state() override { return state_; }
  void scan() override;
  void stopScan() override;
  std::vector<PeripheralId> retrieveConnectedPeripherals(const Uuid& service) override;
  bool knowsPeripheral(const PeripheralId& id) override { return pathOf(id).has_value(); }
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
  using Interfaces = std::map<std::string, BluezProperties>;
  enum class Phase { starting, loaded, resetting, absent };

  // On the bus thread: turns a signal into plain values and posts it.
  void onSignal(sdbus::Message& message);

  // On the queue.
  void askForOwner();
  void onOwner(const std::string& owner);
  void loadObjects();
  void onObjects(const std::map<std::string, Interfaces>& objects);
  void onAdded(const std::string& path, const Interfaces& interfaces);
  void onRemoved(const std::string& path, const std::vector<std::string>& interfaces);
  void onChanged(const std::string& path, const std::string& interface,
                 const BluezProperties& props, const std::vector<std::string>& invalidated);
  void onOwnerLost();
  void deviceGone(const std::string& path);
  void connectionEnded(const std::string& path);
  void reportDiscovery(const std::string& path);
  void startDiscovery(const std::string& adapter);
  void tryDeliverServices(const std::string& path, bool boundReached);
  void refreshState();

  std::optional<std::string> pathOf(const PeripheralId& id) const;
  std::optional<PeripheralId> idOf(const std::string& devicePath) const;
  bool isOurs(const BluezDevice& device) const;
  sdbus::IProxy& proxy(const std::string& path);
  void post(std::function<void(CentralDelegate&)> callback);

  nexil::TaskQueue& queue_;
  CentralDelegate& delegate_;
  std::unique_ptr<sdbus::IConnection> connection_;
  std::map<std::string, std::unique_ptr<sdbus::IProxy>> proxies_;
  std::unique_ptr<sdbus::IProxy> busProxy_;

  BluezMirror mirror_;
  std::string owner_;  // unique bus name of org.bluez; empty while nobody owns it
  Phase phase_ = Phase::starting;
  bool accessDenied_ = false;
  AdapterState state_ = AdapterState::unknown;

  bool scanning_ = false;
  std::set<std::string> reportedThisScan_;
  std::set<std::string> connectPending_;
  std::set<std::string> cancelRequested_;
  std::set<std::string> disconnecting_;
  std::map<std::string, std::vector<Uuid>> serviceRequests_;
  std::map<std::string, nexil::DelayedTask> serviceBounds_;
  std::set<std::string> readEchoExpected_;
  std::set<std::string> notifying_;
};

}  // namespace notebook
