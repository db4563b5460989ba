// The exact text of one output line: compact JSON, keys sorted by character
// code at every depth, "/" written as "\/", non-ASCII written as raw UTF-8,
// and U+FFFD for each sequence of text that is not valid UTF-8, so that every
// line can be written (a reply is never lost to a bad byte in a user's file).
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace nexil {

using Json = nlohmann::json;

// The line's text without its line feed.
std::string toLineText(const Json& value);

}  // namespace nexil
