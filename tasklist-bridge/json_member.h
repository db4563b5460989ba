// Looking up an optional key of a JSON object.
#pragma once

#include <nlohmann/json.hpp>

namespace tasklist {

// The value under key, or null when the key is absent.
inline const nlohmann::json* member(const nlohmann::json& object, const char* key) {
  auto value = object.find(key);
  return value == object.end() ? nullptr : &*value;
}

}  // namespace tasklist
