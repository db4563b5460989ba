/*
 * Walks text one UTF-8 sequence at a time: both string functions take the length that
 * utf8SequenceAt reports off the front of their view, and its sign tells them whether those bytes
 * were well-formed.
 */
#include "protocol/utf8.h"

#include <cstdint>

namespace nexil {
int utf8SequenceAt(std::string_view s) {
  auto byte = [&](size_t i) { return static_cast<uint8_t>(s[i]); };
  uint8_t lead = byte(0);
  if (lead < 0x80) return 1;
  int length;
  // Bounds for the second byte alone, narrowed by some lead bytes. After E0 the low bound is A0,
  // so E0 9F stops at i = 1 and gives -1.
  uint8_t low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return -1;
  }
  for (int i = 1; i < length; ++i) {
    if (static_cast<size_t>(i) >= s.size()) return -i;
    uint8_t b = byte(i);
    if (b < (i == 1 ? low : 0x80) || b > (i == 1 ? high : 0xBF)) return -i;
  }
  return length;
}

bool isValidUtf8(std::string_view bytes) {
  while (!bytes.empty()) {
    int n = utf8SequenceAt(bytes);
    if (n < 0) return false;
    bytes.remove_prefix(n);
  }
  return true;
}

std::string toValidUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    int n = utf8SequenceAt(bytes);
    if (n > 0) {
      out.append(bytes.substr(0, n));
      bytes.remove_prefix(n);
    } else {
      out += "\xEF\xBF\xBD";
      // n is never 0, so every pass shortens the view and the loop ends.
      bytes.remove_prefix(-n);
    }
  }
  return out;
}

}  // namespace nexil
