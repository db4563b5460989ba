#include "protocol/json_line.h"

namespace nexil {

std::string toLineText(const Json& value) {
  // nlohmann keeps object keys in a std::map<std::string>, whose order is the
  // byte order of UTF-8, which is code-point order. It already writes compact
  // text, escapes quotes, backslashes and control characters, and leaves
  // non-ASCII as raw UTF-8; its replacing handler writes U+FFFD as JsonWriter does.
  std::string compact = value.dump(-1, ' ', false, Json::error_handler_t::replace);
  // The one rule it lacks: "/" is escaped. A '/' byte can only stand inside a
  // string (no JSON token contains one, and UTF-8 never uses ASCII bytes in a
  // multi-byte sequence), so escaping every '/' byte is exact.
  if (compact.find('/') == std::string::npos) return compact;
  std::string text;
  text.reserve(compact.size() + 8);
  for (char c : compact) {
    if (c == '/') text += '\\';
    text += c;
  }
  return text;
}

}  // namespace nexil
