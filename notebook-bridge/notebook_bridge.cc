// Command dispatch, and the adapter state with its power gate.
#include "notebook-bridge/notebook_bridge.h"

#include "protocol/json_number.h"

namespace notebook {
namespace {

using std::chrono::seconds;

constexpr auto SETTLE_TIMEOUT = seconds(30);
constexpr int64_t DEFAULT_FIND_TIMEOUT_MS = 15000;

// Rests on the numeric order of AdapterState: values below 2 keep callers waiting, so reordering
// the enum changes who waits.
bool isSettled(AdapterState state) {
  return static_cast<int>(state) >= 2;
}

// A missing key and a value of another type both give nullopt, so a command cannot tell the two
// apart.
std::optional<std::string> stringParam(const Json& params, const char* key) {
  auto value = params.find(key);
  if (value == params.end() || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

}  // namespace

std::string stateName(AdapterState state) {
  switch (state) {
    case AdapterState::unknown:
      return "unknown";
    case AdapterState::resetting:
      return "resetting";
    case AdapterState::unsupported:
      return "unsupported";
    case AdapterState::unauthorized:
      return "unauthorized";
    case AdapterState::poweredOff:
      return "poweredOff";
    case AdapterState::poweredOn:
      return "poweredOn";
  }
  // Reached only by a value outside the enumerators above.
  return "unknown";
}

NotebookBridge::NotebookBridge(nexil::TaskQueue& queue, nexil::Channel& out,
                               CentralFactory makeCentral)
    : queue_(queue), out_(out), makeCentral_(std::move(makeCentral)) {}

void NotebookBridge::handle(const std::string& id, const std::string& cmd, const Json& params) {
  // Skips the power gate: with Bluetooth off this still succeeds, answering
  // {"state":"poweredOff"}.
  if (cmd == "state") {
    whenSettled([this, id](AdapterState state) { out_.ok(id, {{"state", stateName(state)}}); });
  } else if (cmd == "find") {
    auto timeoutMs = params.find("timeoutMs");
    int64_t t = DEFAULT_FIND_TIMEOUT_MS;
    // A timeoutMs that is not a whole number is not refused; the find runs with 15000 ms instead.
    if (timeoutMs != params.end())
      t = nexil::wholeNumber(*timeoutMs).value_or(DEFAULT_FIND_TIMEOUT_MS);
    find(id, t);
  } else if (cmd == "connect") {
    connect(id, stringParam(params, "peripheralId"));
  } else if (cmd == "write") {
    write(id, stringParam(params, "hex"));
  } else if (cmd == "readIdentity") {
    readIdentity(id);
  } else if (cmd == "disconnect") {
    disconnect(id);
  } else {
    out_.fail(id, "unknownCommand", cmd);
  }
}

AdapterState NotebookBridge::currentState() const {
  return central_ ? central_->state() : AdapterState::unknown;
}

// A settled state calls back before this returns; otherwise the callback waits for a settled
// report or for the timer. SETTLE_TIMEOUT is the longest wait, not a fixed one: a waiter added at
// 20 s is drained by the timer of one added at 0 s, after 10 s.
void NotebookBridge::whenSettled(StateCallback callback) {
  if (!central_) central_ = makeCentral_(*this);
  AdapterState state = currentState();
  if (isSettled(state)) {
    callback(state);
    return;
  }
  stateWaiters_.push_back(std::move(callback));
  // Never cancelled: it drains whoever is still waiting when it fires.
  queue_.postAfter(SETTLE_TIMEOUT, [this] {
    // The list is emptied before the calls, so a waiter that calls whenSettled again adds to a
    // fresh list and not to the one being walked. If a settled report came first, nothing is left
    // here to call.
    auto waiters = std::exchange(stateWaiters_, {});
    for (auto& waiter : waiters) waiter(currentState());
  });
}

void NotebookBridge::didUpdateState(AdapterState state) {
  out_.emit({{"event", "state"}, {"state", stateName(state)}});
  if (!isSettled(state)) return;
  // Waiters get the central's state as it is when each is called, not the reported value, so the
  // central has to update its own state before reporting.
  auto waiters = std::exchange(stateWaiters_, {});
  for (auto& waiter : waiters) waiter(currentState());
}

void NotebookBridge::requirePoweredOn(const std::string& id, std::function<void()> body) {
  whenSettled([this, id, body = std::move(body)](AdapterState state) {
    switch (state) {
      case AdapterState::poweredOn:
        body();
        return;
      // Reached when the time-out drains the waiters while the adapter is still not settled.
      case AdapterState::unknown:
      case AdapterState::resetting:
        out_.fail(id, "permissionPending", "Bluetooth permission has not been answered");
        return;
      case AdapterState::unsupported:
        out_.fail(id, "unsupported", "This computer has no Bluetooth LE");
        return;
      case AdapterState::unauthorized:
        out_.fail(id, "unauthorized", "Bluetooth permission is not granted");
        return;
      // poweredOff lands here.
      default:
        out_.fail(id, "bluetoothOff", "Bluetooth is off");
        return;
    }
  });
}

}  // namespace notebook
