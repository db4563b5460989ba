// The notebook bridge: every command, every central callback and every
// time-out, all run on one serial queue, so none of this state needs a lock.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "dispatch/task_queue.h"
#include "notebook-bridge/bluetooth_central.h"
#include "protocol/channel.h"

namespace notebook {

using nexil::Json;

// These names go to the parent in state events and state replies, so changing one changes the
// protocol.
std::string stateName(AdapterState state);

// The central and the queued tasks hold the bridge's address, so it must stay in place and outlive
// them; it is the delegate of the central it owns.
class NotebookBridge final : public CentralDelegate {
 public:
  // Keeps references to queue and out, which must outlive the bridge, and makes no central yet.
  NotebookBridge(nexil::TaskQueue& queue, nexil::Channel& out, CentralFactory makeCentral);

  // Runs on the queue; answers now or later, never blocks.
  void handle(const std::string& id, const std::string& cmd, const Json& params);

  // Emits an event for every report, but releases the waiters only on a settled state.
  void didUpdateState(AdapterState state) override;
  void didDiscover(const PeripheralId& peripheral,
                   const std::optional<std::string>& advertisedName) override;
  void didConnect(const PeripheralId& peripheral) override;
  void didFailToConnect(const PeripheralId& peripheral, const ErrorText& error) override;
  void didDisconnect(const PeripheralId& peripheral, const ErrorText& error) override;
  void didDiscoverServices(const PeripheralId& peripheral, const std::vector<Service>& services,
                           const ErrorText& error) override;
  void didDiscoverCharacteristics(const PeripheralId& peripheral, const Service& service,
                                  const std::vector<Characteristic>& characteristics,
                                  const ErrorText& error) override;
  void didUpdateValue(const PeripheralId& peripheral, const Characteristic& characteristic,
                      const std::optional<Bytes>& value, const ErrorText& error) override;

 private:
  using StateCallback = std::function<void(AdapterState)>;
  using Values = std::map<Uuid, Bytes>;

  // A command still to be answered: the request id for its reply, and the time-out running against
  // it.
  struct PendingRequest {
    std::string id;
    nexil::DelayedTask timeout;
  };
  // A read of several characteristics under one request id, with values gathered by UUID and
  // handed to complete as one map.
  struct ReadRequest {
    std::string id;
    std::set<Uuid> pending;
    Values values;
    nexil::DelayedTask timeout;
    std::function<void(const Values&)> complete;
  };

  // Adapter state and the power gate.
  AdapterState currentState() const;
  // The callback may run before this returns or up to 30 s later, so it must own what it captures.
  void whenSettled(StateCallback callback);
  // Runs body only with the adapter powered on; otherwise id is failed with a code naming the
  // state, and body is dropped.
  void requirePoweredOn(const std::string& id, std::function<void()> body);

  // Commands.
  void find(const std::string& id, int64_t timeoutMs);
  // peripheralId is absent when the parameter was missing or not a string.
  void connect(const std::string& id, const std::optional<std::string>& peripheralId);
  void disconnect(const std::string& id);
  void readIdentity(const std::string& id);
  void write(const std::string& id, const std::optional<std::string>& hexText);

  // Connection helpers.
  void attemptConnect(const PeripheralId& target);
  void requestServices(const PeripheralId& target);
  bool isCurrent(const PeripheralId& peripheral) const;
  bool isConnected() const;
  void answerDisconnects();
  // Clears the pending connect and stops its time-out; returns its id.
  std::string takeConnectRequest();
  void forwardValue(const Characteristic& characteristic, const std::optional<Bytes>& value,
                    const ErrorText& error);
  Json identityResult(const PeripheralId& notebook, const Values& values);

  nexil::TaskQueue& queue_;
  nexil::Channel& out_;
  // Kept because the central is made later, by the first whenSettled.
  CentralFactory makeCentral_;

  // Null until the first command that needs the adapter; currentState reads as unknown until then.
  std::unique_ptr<BluetoothCentral> central_;
  // Emptied as a whole, by a settled report or by the timer, whichever comes first.
  std::vector<StateCallback> stateWaiters_;
  std::optional<PeripheralId> peripheral_;
  // Being a set, it holds a peripheral once however often it is reported.
  std::set<PeripheralId> seen_;
  std::optional<Characteristic> commandCharacteristic_;
  // One entry per characteristic UUID, whichever service it belongs to.
  std::map<Uuid, Characteristic> characteristics_;
  std::optional<PendingRequest> findRequest_;
  std::optional<PendingRequest> connectRequest_;
  int servicesPending_ = 0;
  std::optional<ReadRequest> readRequest_;
  // A list, so several disconnects can await an answer together, where find and connect have room
  // for one each.
  std::vector<std::string> disconnectRequests_;
  bool connectIssued_ = false;
};

}  // namespace notebook
