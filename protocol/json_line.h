// The exact text of one output line: compact JSON, keys sorted by character
// code at every depth, "/" written as "\/", non-ASCII written as raw UTF-8.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace nexil {

using Json = nlohmann::json;

// The line's text without its line feed, or nothing when the value cannot be
// written (a string that is not valid UTF-8).
std::optional<std::string> toLineText(const Json& value);

}  // namespace nexil
