// The data path: command bytes to the notebook, and its values as events.
#include "notebook-bridge/notebook_bridge.h"
#include "notebook-bridge/notebook_constants.h"

namespace notebook {
namespace {

constexpr size_t MAX_WRITE_BYTES = 64;

}  // namespace

void NotebookBridge::write(const std::string& id, const std::optional<std::string>& hexText) {
  if (!isConnected() || !commandCharacteristic_) {
    out_.fail(id, "notConnected", "no notebook is connected");
    return;
  }
  auto bytes = hexText ? parseHex(*hexText) : std::nullopt;
  if (!bytes || bytes->empty() || bytes->size() > MAX_WRITE_BYTES) {
    out_.fail(id, "badRequest", "hex must be 1\u201364 bytes");
    return;
  }
  central_->writeWithoutResponse(*peripheral_, *commandCharacteristic_, *bytes);
  out_.ok(id);
}

void NotebookBridge::forwardValue(const Characteristic& characteristic,
                                  const std::optional<Bytes>& value, const ErrorText& error) {
  if (error || !value) return;
  const char* name = characteristic.uuid == CHR_DATA      ? "ffe1"
                     : characteristic.uuid == CHR_COMMAND ? "ffe2"
                                                          : nullptr;
  if (!name) return;
  // The hot path of a pen stroke: written straight as text, keys in order.
  nexil::JsonWriter line;
  line.reserve(64 + 2 * value->size());
  line.beginObject().key("characteristic").string(name).key("event").string("value");
  line.key("hex").string(toHex(*value)).endObject();
  out_.send(std::move(line));
}

}  // namespace notebook
