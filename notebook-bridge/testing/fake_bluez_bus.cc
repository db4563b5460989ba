/*
 * Plays BlueZ for tests: each call is logged as a line of text, and its reply is held until the
 * test answers by that same text. The calls all go through record, which keeps replies of
 * different shapes as one type taking a result, objects and a value. Answers and events are posted
 * to the queue, so they arrive only when it runs, in the order posted.
 */
#include "notebook-bridge/testing/fake_bluez_bus.h"

#include <algorithm>

namespace notebook {

// seen_ marks how much of the log was handed out: after three calls this returns three, and after
// one more just that one.
std::vector<std::string> FakeBluezBus::newCalls() {
  std::vector<std::string> fresh(calls_.begin() + static_cast<std::ptrdiff_t>(seen_), calls_.end());
  seen_ = calls_.size();
  return fresh;
}

// Takes the oldest match, so identical calls are answered in the order made. False means no such
// call is waiting for a reply.
bool FakeBluezBus::answer(const std::string& call, const BluezResult& result,
                          const BluezObjects& objects, const Bytes& value) {
  auto found = std::find_if(unanswered_.begin(), unanswered_.end(),
                            [&](const auto& entry) { return entry.first == call; });
  if (found == unanswered_.end()) return false;
  // Result, objects and value are captured as copies, since the caller's may be gone when the
  // queue runs this.
  queue_.post([reply = std::move(found->second), result, objects, value] {
    reply(result, objects, value);
  });
  unanswered_.erase(found);
  return true;
}

void FakeBluezBus::tell(std::function<void(BluezBusEvents&)> event) {
  queue_.post([this, event = std::move(event)] { event(events_); });
}

// While unreachable, a call is neither logged nor its reply ever run. A null reply is logged but
// cannot be answered.
bool FakeBluezBus::record(std::string call, Reply reply) {
  if (!reachable) return false;
  calls_.push_back(call);
  if (reply) unanswered_.emplace_back(std::move(call), std::move(reply));
  return true;
}

bool FakeBluezBus::withDone(const std::string& call, Done done) {
  return record(call, [done = std::move(done)](const BluezResult& result, const BluezObjects&,
                                               const Bytes&) { done(result); });
}

bool FakeBluezBus::getManagedObjects(ObjectsReply reply) {
  return record("GetManagedObjects /",
                [reply = std::move(reply)](const BluezResult& result, const BluezObjects& objects,
                                           const Bytes&) { reply(result, objects); });
}

bool FakeBluezBus::setDiscoveryFilter(const std::string& adapter, Done done) {
  return withDone("SetDiscoveryFilter " + adapter, std::move(done));
}

bool FakeBluezBus::startDiscovery(const std::string& adapter, Done done) {
  return withDone("StartDiscovery " + adapter, std::move(done));
}

bool FakeBluezBus::stopDiscovery(const std::string& adapter, Done done) {
  return withDone("StopDiscovery " + adapter, std::move(done));
}

bool FakeBluezBus::connect(const std::string& device, Done done) {
  return withDone("Connect " + device, std::move(done));
}

bool FakeBluezBus::disconnect(const std::string& device, Done done) {
  return withDone("Disconnect " + device, std::move(done));
}

bool FakeBluezBus::roundTrip(const std::string& device, Done done) {
  // Logged as "Get", so that is the text to answer with.
  return withDone("Get " + device, std::move(done));
}

bool FakeBluezBus::readValue(const std::string& characteristic, ValueReply reply) {
  return record("ReadValue " + characteristic,
                [reply = std::move(reply)](const BluezResult& result, const BluezObjects&,
                                           const Bytes& value) { reply(result, value); });
}

bool FakeBluezBus::startNotify(const std::string& characteristic) {
  return record("StartNotify " + characteristic, nullptr);
}

bool FakeBluezBus::writeCommand(const std::string& characteristic, const Bytes& value) {
  return record("WriteValue " + characteristic + " " + toHex(value), nullptr);
}

}  // namespace notebook
