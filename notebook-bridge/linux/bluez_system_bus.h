// BlueZ over the system D-Bus (sdbus-c++): the bus's life, the ownership of
// org.bluez, signal intake, and the calls the central makes.
//
// One bus connection (SystemBus), whose own thread receives signals and
// replies; each is turned into plain values there and posted to the queue.
// Calls are asynchronous and made from the queue only: nothing blocks it.
// Signals count only when they come from the current owner of org.bluez, so
// no other client can pose as BlueZ, and one that does not read as expected
// is dropped. Losing the bus is told, not thrown: the bus's socket is then
// watched for and the bus opened again once it is back.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "dispatch/task_queue.h"
#include "notebook-bridge/linux/bluez_bus.h"
#include "notebook-bridge/linux/system_bus.h"
#include "platform/backoff.h"
#include "platform/mutex.h"

namespace sdbus {
class IProxy;
class Message;
}  // namespace sdbus

namespace notebook {

class BluezSystemBus final : public BluezBus {
 public:
  BluezSystemBus(nexil::TaskQueue& queue, BluezBusEvents& events);
  ~BluezSystemBus() override;

  bool start() override;
  bool getManagedObjects(ObjectsReply reply) override;
  bool setDiscoveryFilter(const std::string& adapter, Done done) override;
  bool startDiscovery(const std::string& adapter, Done done) override;
  bool stopDiscovery(const std::string& adapter, Done done) override;
  bool connect(const std::string& device, Done done) override;
  bool disconnect(const std::string& device, Done done) override;
  bool roundTrip(const std::string& device, Done done) override;
  bool readValue(const std::string& characteristic, ValueReply reply) override;
  bool startNotify(const std::string& characteristic) override;
  bool writeCommand(const std::string& characteristic, const Bytes& value) override;

 private:
  // On the bus thread: checks the sender, turns a signal into plain values
  // and posts it.
  void onSignal(sdbus::Message& message);

  // On the queue.
  void openBus();
  void onBusLost();
  void retryWhileTheSocketStays();
  void askForOwner();
  void onOwner(const std::string& owner);
  // Delivers a signal's values if its sender still owns org.bluez.
  void deliver(const std::string& sender, std::function<void()> event);
  sdbus::IProxy* proxy(const std::string& path);
  // Makes a call; false when the bus is gone or the call could not be sent.
  bool send(const std::function<void(sdbus::IProxy&)>& make, const std::string& path);
  // A call on one of BlueZ's interfaces with no arguments and no result.
  bool callWithoutResult(const std::string& path, const char* interface, const char* method,
                         Done done);

  nexil::TaskQueue& queue_;
  BluezBusEvents& events_;
  SystemBus bus_;
  std::map<std::string, std::unique_ptr<sdbus::IProxy>> proxies_;
  std::unique_ptr<sdbus::IProxy> busProxy_;
  bool started_ = false;
  bool reachable_ = false;
  int reconnectsLeft_ = 0;
  // The pauses between tries at a bus whose socket is there but which does
  // not answer.
  nexil::Backoff retryPause_ = nexil::reconnectBackoff();
  bool retryPlanned_ = false;
  std::string owner_;  // as last told, on the queue

  // Read on the bus thread to drop signals of anybody but BlueZ, written
  // there too (NameOwnerChanged, GetNameOwner's reply), and cleared on the
  // queue when the bus goes.
  nexil::Mutex senderMutex_;
  std::string trustedSender_ GUARDED_BY(senderMutex_);
};

}  // namespace notebook
