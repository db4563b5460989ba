// The zones of the system's time-zone database, by name.
#pragma once

#include <string>

namespace tasklist {

// The identifier is only ever looked up among the names the database lists;
// it never becomes a path, so "../../etc/passwd" names no zone.
bool isKnownTimeZone(const std::string& identifier);

// The zone a known name stands for: itself, or the zone an old name (a link,
// such as US/Eastern) points at. Debian 13 ships the files of the old names
// only in tzdata-legacy, so they are read through their zone's file.
std::string canonicalTimeZone(const std::string& identifier);

}  // namespace tasklist
