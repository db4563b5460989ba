/*
 * Converts a JSON number to int64_t, checking the range before each cast that could overflow.
 */
#include "protocol/json_number.h"

#include <cmath>
#include <limits>

namespace nexil {

std::optional<int64_t> wholeNumber(const Json& value) {
  // Must come first: is_number_integer is also true for unsigned values, and 2^63 read as int64_t
  // would turn negative.
  if (value.is_number_unsigned()) {
    auto n = value.get<uint64_t>();
    if (n > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
    return static_cast<int64_t>(n);
  }
  if (value.is_number_integer()) return value.get<int64_t>();
  if (value.is_number_float()) {
    double d = value.get<double>();
    // -2^63 fits; 2^63 does not.
    if (std::isfinite(d) && d == std::trunc(d) && d >= -9223372036854775808.0 &&
        d < 9223372036854775808.0) {
      return static_cast<int64_t>(d);
    }
  }
  return std::nullopt;
}

}  // namespace nexil
