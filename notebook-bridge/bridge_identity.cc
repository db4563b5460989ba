// Reading which notebook is connected: system id, manufacturer and battery.
#include "notebook-bridge/notebook_bridge.h"
#include "notebook-bridge/notebook_constants.h"
#include "protocol/utf8.h"

namespace notebook {
namespace {

// Limits the whole request, not each single read.
constexpr auto READ_TIMEOUT = std::chrono::seconds(3);

}  // namespace

// Asks for up to three values and answers once, when the last has reported or the time-out ends
// the wait. The answers come in through didUpdateValue, which fills the values and empties the
// pending set.
void NotebookBridge::readIdentity(const std::string& id) {
  if (!isConnected()) {
    out_.fail(id, "notConnected", "no notebook is connected");
    return;
  }
  if (readRequest_) {
    readRequest_->timeout.cancel();
    std::string older = readRequest_->id;
    readRequest_.reset();
    out_.fail(older, "superseded", "a newer readIdentity replaced this one");
  }
  std::vector<Characteristic> wanted;
  // A characteristic the notebook lacks is not asked for, so its field stays null instead of
  // costing the full time-out.
  for (const auto& uuid : {CHR_SYSTEM_ID, CHR_MANUFACTURER, CHR_BATTERY}) {
    if (auto c = characteristics_.find(uuid); c != characteristics_.end())
      wanted.push_back(c->second);
  }
  // Copied, so that the reply still names this notebook if the current one changes before the
  // reads end.
  PeripheralId notebook = *peripheral_;
  // With nothing to read, no value could ever complete the request, so it is answered here.
  if (wanted.empty()) {
    out_.ok(id, identityResult(notebook, {}));
    return;
  }
  ReadRequest request{id, {}, {}, {}, [this, id, notebook](const Values& values) {
                        out_.ok(id, identityResult(notebook, values));
                      }};
  for (const auto& c : wanted) request.pending.insert(c.uuid);
  // In place before the first read goes out, since didUpdateValue matches answers against its
  // pending set.
  readRequest_ = std::move(request);
  for (const auto& c : wanted) central_->readValue(notebook, c);
  readRequest_->timeout = queue_.postAfter(READ_TIMEOUT, [this, id] {
    // A request that is finished or replaced must not be answered by an older timer.
    if (!readRequest_ || readRequest_->id != id) return;
    auto expired = std::move(*readRequest_);
    readRequest_.reset();
    expired.complete(expired.values);
  });
}

// The five keys are present whatever was read. A value that is missing, a manufacturer that is not
// valid UTF-8 or an empty battery value leaves its field null.
Json NotebookBridge::identityResult(const PeripheralId& notebook, const Values& values) {
  Json result = {{"peripheralId", notebook.text()},
                 {"name", central_->name(notebook).value_or("Huion Note")},
                 {"systemId", nullptr},
                 {"manufacturer", nullptr},
                 {"battery", nullptr}};
  if (auto v = values.find(CHR_SYSTEM_ID); v != values.end()) result["systemId"] = toHex(v->second);
  if (auto v = values.find(CHR_MANUFACTURER); v != values.end()) {
    std::string text(v->second.begin(), v->second.end());
    if (nexil::isValidUtf8(text)) result["manufacturer"] = text;
  }
  if (auto v = values.find(CHR_BATTERY); v != values.end() && !v->second.empty()) {
    result["battery"] = v->second.front();
  }
  return result;
}

// Read answers and notifications arrive through this same callback. While a read is pending for
// the uuid, the first value settles it and is not forwarded, even if it was a notification. A
// failed read also leaves the pending set, but stores nothing.
void NotebookBridge::didUpdateValue(const PeripheralId& peripheral,
                                    const Characteristic& characteristic,
                                    const std::optional<Bytes>& value, const ErrorText& error) {
  if (!isCurrent(peripheral)) return;
  if (readRequest_ && readRequest_->pending.erase(characteristic.uuid) > 0) {
    if (!error && value) readRequest_->values.insert_or_assign(characteristic.uuid, *value);
    if (readRequest_->pending.empty()) {
      readRequest_->timeout.cancel();
      // Moved out and cleared before completing, so the request is no longer pending when its
      // answer is written.
      auto request = std::move(*readRequest_);
      readRequest_.reset();
      request.complete(request.values);
    }
    return;
  }
  forwardValue(characteristic, value, error);
}

}  // namespace notebook
