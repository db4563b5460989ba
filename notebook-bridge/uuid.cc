/*
 * Converts identifiers between 16 raw bytes, most significant first, and their 36-character text;
 * parse takes what text() writes and gives the same bytes back.
 */
#include "notebook-bridge/uuid.h"

#include <algorithm>

#include "notebook-bridge/hex.h"

namespace notebook {
namespace {

constexpr bool isHyphenAt(size_t i) {
  return i == 8 || i == 13 || i == 18 || i == 23;
}

}  // namespace

Uuid Uuid::fromShort(uint16_t value) {
  Uuid uuid{{0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0x80, 0x5F, 0x9B,
             0x34, 0xFB}};
  // For 0xFFE1, bytes 2 and 3 become FF and E1, and the text starts with 0000FFE1.
  uuid.bytes[2] = static_cast<uint8_t>(value >> 8);
  uuid.bytes[3] = static_cast<uint8_t>(value & 0xFF);
  return uuid;
}

std::optional<Uuid> Uuid::parse(std::string_view text) {
  if (text.size() != 36) return std::nullopt;
  std::string digits;
  for (size_t i = 0; i < text.size(); ++i) {
    if (isHyphenAt(i) != (text[i] == '-')) return std::nullopt;
    if (!isHyphenAt(i)) digits += text[i];
  }
  auto bytes = parseHex(digits);
  if (!bytes) return std::nullopt;
  Uuid uuid;
  // The copy checks no bounds itself: 36 characters less four hyphens leave 32 digits, two to each
  // of the 16 bytes.
  std::copy(bytes->begin(), bytes->end(), uuid.bytes.begin());
  return uuid;
}

std::string Uuid::text() const {
  static constexpr char DIGITS[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(36);
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += DIGITS[bytes[i] >> 4];
    out += DIGITS[bytes[i] & 0xF];
  }
  return out;
}

}  // namespace notebook
