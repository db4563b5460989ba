// The Bluetooth LE central on BlueZ, over the system D-Bus (sdbus-c++).
//
// One bus connection (SystemBus), whose own thread receives signals and
// replies; each is turned into plain values there and posted to the bridge's
// queue, where the mirror of BlueZ's objects lives and every delegate
// callback is made. Calls are asynchronous and made from the queue only:
// nothing blocks it. Signals count only when they come from the current
// owner of org.bluez, so no other client can pose as BlueZ, and one that does
// not read as expected is dropped.
//
// What BlueZ does decides the state here, never a flag of ours alone: a
// discovery session ends with the adapter's power or with bluetoothd, a
// connection attempt in progress is joined rather than repeated, and losing
// the bus is a state (resetting, or unsupported), not a crash: the bus is
// watched for and BlueZ followed again once it is back.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "dispatch/task_queue.h"
#include "notebook-bridge/bluetooth_central.h"
#include "notebook-bridge/linux/bluez_mirror.h"
#include "notebook-bridge/linux/system_bus.h"
#include "platform/backoff.h"
#include "platform/mutex.h"

namespace sdbus {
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
  // Our discovery session as BlueZ has it; at most one at any time.
  enum class Discovery { off, filtering, starting, on, stopping };

  // On the bus thread: checks the sender, turns a signal into plain values
  // and posts it.
  void onSignal(sdbus::Message& message);

  // On the queue.
  void openBus();
  void onBusLost();
  void retryWhileTheSocketStays();
  void askForOwner();
  void onOwner(const std::string& owner);
  void loadObjects();
  void onObjects(const std::map<std::string, Interfaces>& objects);
  void onAdded(const std::string& path, const Interfaces& interfaces);
  void onRemoved(const std::string& path, const std::vector<std::string>& interfaces);
  void onChanged(const std::string& path, const std::string& interface,
                 const BluezProperties& props, const std::vector<std::string>& invalidated);
  void onOwnerLost();
  void discoveryEnded();
  void deviceGone(const std::string& path);
  void connectionEnded(const std::string& path);
  void reportDiscovery(const std::string& path);
  void advanceDiscovery();
  void setDiscoveryFilter(uint64_t session, const std::string& adapter);
  void startDiscovery(uint64_t session, const std::string& adapter);
  void stopDiscovery(uint64_t session, const std::string& adapter);
  void onDiscoveryReply(uint64_t session, const std::optional<std::string>& errorName,
                        const std::string& errorText);
  void issueConnect(const std::string& path, const PeripheralId& id);
  void servicesMayBeReady(const std::string& path);
  void deliverServices(const std::string& path);
  void refreshState();

  std::optional<std::string> pathOf(const PeripheralId& id) const;
  std::optional<PeripheralId> idOf(const std::string& devicePath) const;
  bool isOurs(const BluezDevice& device) const;
  bool adapterPowered() const;
  sdbus::IProxy* proxy(const std::string& path);
  // Makes a call; false when the bus is gone or the call could not be sent.
  bool call(const std::function<void(sdbus::IProxy&)>& make, const std::string& path);
  void post(std::function<void(CentralDelegate&)> callback);

  nexil::TaskQueue& queue_;
  CentralDelegate& delegate_;
  SystemBus bus_;
  std::map<std::string, std::unique_ptr<sdbus::IProxy>> proxies_;
  std::unique_ptr<sdbus::IProxy> busProxy_;
  int reconnectsLeft_ = 0;
  // The pauses between tries at a bus whose socket is there but which does
  // not answer.
  nexil::Backoff retryPause_ = nexil::reconnectBackoff();
  bool retryPlanned_ = false;

  // Read on the bus thread to drop signals of anybody but BlueZ, written
  // there too (NameOwnerChanged, GetNameOwner's reply), and cleared on the
  // queue when the bus goes.
  nexil::Mutex senderMutex_;
  std::string trustedSender_ GUARDED_BY(senderMutex_);

  BluezMirror mirror_;
  std::string owner_;  // unique bus name of org.bluez; empty while nobody owns it
  Phase phase_ = Phase::starting;
  bool accessDenied_ = false;
  bool busReachable_ = false;
  AdapterState state_ = AdapterState::unknown;

  bool wantScan_ = false;  // the bridge's wish; discovery_ is what BlueZ has
  Discovery discovery_ = Discovery::off;
  uint64_t discoverySession_ = 0;  // replies of a session BlueZ dropped are stale
  std::map<std::string, std::optional<std::string>> reportedThisScan_;  // path -> name told
  std::map<std::string, PeripheralId> connectPending_;                  // path -> the id asked for
  std::set<std::string> cancelRequested_;
  std::set<std::string> connectAgain_;  // asked for while a cancelled attempt winds down
  std::set<std::string> disconnecting_;
  std::map<std::string, std::vector<Uuid>> serviceRequests_;
  std::set<std::string> servicesBarrier_;  // a round trip in flight before judging
  std::set<std::string> readEchoExpected_;
  std::set<std::string> notifying_;
};

}  // namespace notebook
