// Whether a text names a zone of the system's time-zone database.
#pragma once

#include <string>

namespace tasklist {

// The identifier is only ever looked up among the names the database lists;
// it never becomes a path, so "../../etc/passwd" names no zone.
bool isKnownTimeZone(const std::string& identifier);

}  // namespace tasklist
