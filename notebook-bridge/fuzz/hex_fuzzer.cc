// Any text as hex, as a UUID and as an input line: decoding never crashes,
// decoded bytes encode back to the same digits, and repaired UTF-8 is valid.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>

#include "notebook-bridge/hex.h"
#include "notebook-bridge/uuid.h"
#include "protocol/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  if (auto bytes = notebook::parseHex(text)) {
    std::string lower = text;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (notebook::toHex(*bytes) != lower) __builtin_trap();
  }
  if (auto uuid = notebook::Uuid::parse(text)) {
    if (notebook::Uuid::parse(uuid->text()) != uuid) __builtin_trap();
  }
  if (!nexil::isValidUtf8(nexil::toValidUtf8(text))) __builtin_trap();
  return 0;
}
