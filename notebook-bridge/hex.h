// Bytes as hexadecimal text: two lower-case digits per byte, no separators.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace notebook {

using Bytes = std::vector<uint8_t>;

std::string toHex(const Bytes& bytes);
// Accepts exactly an even number of ASCII hex digits in either case; the
// empty text gives no bytes. Anything else gives nothing.
std::optional<Bytes> parseHex(std::string_view text);

}  // namespace notebook
