// 128-bit identifiers: Bluetooth UUIDs and peripheral identifiers.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace notebook {

struct Uuid {
  std::array<uint8_t, 16> bytes{};

  // A 16-bit Bluetooth UUID placed on the Bluetooth base UUID
  // (0000xxxx-0000-1000-8000-00805F9B34FB).
  static Uuid fromShort(uint16_t value);
  // Exactly 8-4-4-4-12 hexadecimal digits with hyphens, either letter case.
  static std::optional<Uuid> parse(std::string_view text);
  // Upper case, 8-4-4-4-12.
  std::string text() const;

  auto operator<=>(const Uuid&) const = default;
};

}  // namespace notebook
