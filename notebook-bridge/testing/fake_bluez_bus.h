// BlueZ's bus for tests of the central's state machines. It records every
// call as "Method path", keeps its reply until the test answers it, and
// delivers replies and events through the manual queue, as the real bus
// delivers them on the bridge's queue.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "dispatch/testing/manual_queue.h"
#include "notebook-bridge/linux/bluez_bus.h"

namespace notebook {

class FakeBluezBus final : public BluezBus {
 public:
  FakeBluezBus(nexil::ManualQueue& queue, BluezBusEvents& events)
      : queue_(queue), events_(events) {}

  // Scripting, by the test.
  // false: there is no bus; start and every call fail.
  bool reachable = true;
  // Every call made, in order.
  const std::vector<std::string>& calls() const { return calls_; }
  // Calls made since the last look.
  std::vector<std::string> newCalls();
  // Answers the oldest unanswered call "Method path"; false when there is none.
  bool answer(const std::string& call, const BluezResult& result = std::nullopt,
              const BluezObjects& objects = {}, const Bytes& value = {});
  // Tells an event, through the queue.
  void tell(std::function<void(BluezBusEvents&)> event);

  bool start() override { return reachable; }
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
  using Reply = std::function<void(const BluezResult&, const BluezObjects&, const Bytes&)>;
  bool record(std::string call, Reply reply);
  bool withDone(const std::string& call, Done done);

  nexil::ManualQueue& queue_;
  BluezBusEvents& events_;
  std::vector<std::string> calls_;
  size_t seen_ = 0;
  std::deque<std::pair<std::string, Reply>> unanswered_;
};

}  // namespace notebook
