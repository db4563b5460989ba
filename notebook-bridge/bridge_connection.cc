// Connecting to one notebook and letting go of it again.
#include <algorithm>

#include "notebook-bridge/notebook_bridge.h"
#include "notebook-bridge/notebook_constants.h"

namespace notebook {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Runs from the connect request to its answer, wind-down retries included: 15 s leaves room for
// about 60 of them at 250 ms.
constexpr auto CONNECT_TIMEOUT = seconds(15);
constexpr auto WIND_DOWN_RETRY = milliseconds(250);
constexpr auto DISCONNECT_TIMEOUT = seconds(5);

}  // namespace

// Callbacks about a notebook that a newer connect has replaced fail this test.
bool NotebookBridge::isCurrent(const PeripheralId& peripheral) const {
  return peripheral_ && *peripheral_ == peripheral;
}

bool NotebookBridge::isConnected() const {
  return peripheral_ && central_ &&
         central_->peripheralState(*peripheral_) == PeripheralState::connected;
}

// Ends the pending connect and hands back its id for the reply. connectRequest_ must hold a value;
// its time-out is cancelled so that it does not answer as well.
std::string NotebookBridge::takeConnectRequest() {
  connectRequest_->timeout.cancel();
  std::string id = std::move(connectRequest_->id);
  connectRequest_.reset();
  return id;
}

void NotebookBridge::answerDisconnects() {
  // The list is emptied before the replies go out, so a disconnect time-out that fires later finds
  // its id gone and does not answer again.
  for (const auto& id : std::exchange(disconnectRequests_, {})) out_.ok(id);
}

void NotebookBridge::connect(const std::string& id,
                             const std::optional<std::string>& peripheralId) {
  requirePoweredOn(id, [this, id, peripheralId] {
    auto target = peripheralId ? Uuid::parse(*peripheralId) : std::nullopt;
    if (!target) {
      out_.fail(id, "badRequest", "peripheralId is required");
      return;
    }
    if (!seen_.contains(*target) && !central_->knowsPeripheral(*target)) {
      out_.fail(id, "notFound", "that notebook is no longer in reach");
      return;
    }
    // Reached only with a usable target, so a bad or unknown id leaves the pending connect alone.
    if (connectRequest_) {
      out_.fail(takeConnectRequest(), "superseded", "a newer connect replaced this one");
    }
    // Connecting again to the same notebook keeps its link and characteristics; another target
    // drops both.
    if (!isCurrent(*target)) {
      if (peripheral_) central_->cancelConnection(*peripheral_);
      characteristics_.clear();
      commandCharacteristic_.reset();
    }
    peripheral_ = *target;
    auto timeout = queue_.postAfter(CONNECT_TIMEOUT, [this, id, target = *target] {
      if (!connectRequest_ || connectRequest_->id != id) return;
      connectRequest_.reset();
      central_->cancelConnection(target);
      out_.fail(id, "timeout", "the notebook did not finish connecting");
    });
    connectRequest_ = PendingRequest{id, timeout};
    connectIssued_ = false;
    attemptConnect(*target);
  });
}

void NotebookBridge::attemptConnect(const PeripheralId& target) {
  // Called from connect, the retry timer and the callbacks of an ended link, so it can come late
  // or twice; connectIssued_ stops a second attempt for the same request.
  if (!connectRequest_ || connectIssued_ || !isCurrent(target)) return;
  switch (central_->peripheralState(target)) {
    case PeripheralState::disconnecting:
      // The older connection is still winding down; look again shortly.
      queue_.postAfter(WIND_DOWN_RETRY, [this, target] { attemptConnect(target); });
      return;
    case PeripheralState::connected:
      // No connect call is made here, so discovery starts directly instead of from didConnect.
      connectIssued_ = true;
      requestServices(target);
      return;
    default:
      connectIssued_ = true;
      central_->connect(target);
      return;
  }
}

void NotebookBridge::requestServices(const PeripheralId& target) {
  central_->discoverServices(target, {HUION_SERVICE, DEVICE_INFO_SERVICE, BATTERY_SERVICE});
}

void NotebookBridge::didConnect(const PeripheralId& peripheral) {
  if (!isCurrent(peripheral)) {
    // A connection that completes after another target took over is closed again, not left open.
    central_->cancelConnection(peripheral);
    return;
  }
  requestServices(peripheral);
}

void NotebookBridge::didFailToConnect(const PeripheralId& peripheral, const ErrorText& error) {
  if (!isCurrent(peripheral)) return;
  answerDisconnects();
  if (!connectRequest_) return;
  // While connectIssued_ is false the failure belongs to an older attempt, so the waiting request
  // gets its own try.
  if (connectIssued_) {
    out_.fail(takeConnectRequest(), "connectFailed", error.value_or("could not connect"));
  } else {
    attemptConnect(peripheral);
  }
}

void NotebookBridge::didDisconnect(const PeripheralId& peripheral, const ErrorText& error) {
  if (!isCurrent(peripheral)) return;
  commandCharacteristic_.reset();
  characteristics_.clear();
  answerDisconnects();
  // The link that ended is the old one this request was waiting out, so no event is sent. If it
  // ends 100 ms into a 250 ms retry wait, the attempt starts now, and the retry later finds
  // connectIssued_ set and returns.
  if (connectRequest_ && !connectIssued_) {
    attemptConnect(peripheral);
    return;
  }
  if (connectRequest_) {
    out_.fail(takeConnectRequest(), "connectFailed",
              error.value_or("disconnected while connecting"));
  }
  out_.emit({{"event", "disconnected"}});
}

void NotebookBridge::disconnect(const std::string& id) {
  auto state = peripheral_ && central_ ? central_->peripheralState(*peripheral_)
                                       : PeripheralState::disconnected;
  // A link already disconnecting also gets its ok at once, without waiting for didDisconnect.
  if (state != PeripheralState::connected && state != PeripheralState::connecting) {
    out_.ok(id);
    return;
  }
  disconnectRequests_.push_back(id);
  central_->cancelConnection(*peripheral_);
  queue_.postAfter(DISCONNECT_TIMEOUT, [this, id] {
    // The id is gone if a callback has answered already; otherwise the caller gets its ok after 5
    // s even though no callback came.
    auto waiting = std::find(disconnectRequests_.begin(), disconnectRequests_.end(), id);
    if (waiting == disconnectRequests_.end()) return;
    disconnectRequests_.erase(waiting);
    out_.ok(id);
  });
}

}  // namespace notebook
