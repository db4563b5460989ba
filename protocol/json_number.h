// Reading whole numbers out of request parameters.
#pragma once

#include <cstdint>
#include <optional>

#include "protocol/json_line.h"

namespace nexil {

// The value when it is a JSON number whose value is whole and fits a signed
// 64-bit integer (5000 and 5000.0 alike); nothing for anything else, the
// booleans included.
std::optional<int64_t> wholeNumber(const Json& value);

}  // namespace nexil
