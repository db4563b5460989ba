// Any text as a timestamp and any JSON as date components: nothing crashes,
// and a timestamp that reads back in writes as text that reads as the same.
#include <cstddef>
#include <cstdint>
#include <string>

#include "tasklist-bridge/dates.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  tasklist::Json asString = text;
  if (auto t = tasklist::parseISO(&asString)) {
    tasklist::Json again = tasklist::isoText(*t);
    if (tasklist::parseISO(&again) != t) __builtin_trap();
  }
  tasklist::Json value = tasklist::Json::parse(text, nullptr, false);
  if (!value.is_discarded()) {
    if (auto components = tasklist::decodeComponents(&value)) {
      auto encoded = tasklist::Json::parse(tasklist::encodeComponents(components));
      if (!encoded.is_object()) __builtin_trap();
    }
  }
  return 0;
}
