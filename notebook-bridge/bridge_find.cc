// Finding a notebook: one already connected to the host, or else the first
// advertising one whose name marks it as a Huion Note.
#include "notebook-bridge/notebook_bridge.h"
#include "notebook-bridge/notebook_constants.h"

namespace notebook {
namespace {

constexpr int64_t MIN_FIND_TIMEOUT_MS = 1000;

Json found(const PeripheralId& peripheral, const std::string& name) {
  return {{"peripheralId", peripheral.text()}, {"name", name}};
}

}  // namespace

void NotebookBridge::find(const std::string& id, int64_t timeoutMs) {
  int64_t t = timeoutMs > MIN_FIND_TIMEOUT_MS ? timeoutMs : MIN_FIND_TIMEOUT_MS;
  requirePoweredOn(id, [this, id, t] {
    for (const auto& peripheral : central_->retrieveConnectedPeripherals(HUION_SERVICE)) {
      auto name = central_->name(peripheral);
      if (isHuionNote(name)) {
        // A pending find is left alone: its scan and time-out go on.
        seen_.insert(peripheral);
        out_.ok(id, found(peripheral, *name));
        return;
      }
    }
    if (findRequest_) {
      findRequest_->timeout.cancel();
      out_.fail(findRequest_->id, "superseded", "a newer find replaced this one");
    }
    auto timeout = queue_.postAfter(std::chrono::milliseconds(t), [this, id] {
      if (!findRequest_ || findRequest_->id != id) return;
      central_->stopScan();
      findRequest_.reset();
      out_.fail(id, "notFound", "no Huion Note answered");
    });
    findRequest_ = PendingRequest{id, timeout};
    central_->scan();
  });
}

void NotebookBridge::didDiscover(const PeripheralId& peripheral,
                                 const std::optional<std::string>& advertisedName) {
  if (!findRequest_) return;
  auto name = advertisedName ? advertisedName : central_->name(peripheral);
  if (!isHuionNote(name)) return;
  central_->stopScan();
  findRequest_->timeout.cancel();
  std::string id = findRequest_->id;
  findRequest_.reset();
  seen_.insert(peripheral);
  out_.ok(id, found(peripheral, *name));
}

}  // namespace notebook
