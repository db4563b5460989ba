// Instants for tests, written as the wire writes them.
#pragma once

#include <string>

#include "tasklist-bridge/dates.h"

namespace tasklist {

// The instant of an RFC 3339 text; the text must be valid.
inline Timestamp at(const std::string& text) {
  Json json = text;
  return *parseISO(&json);
}

}  // namespace tasklist
