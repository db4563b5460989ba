#include "tasklist-bridge/time_zones.h"

#include <fstream>
#include <sstream>
#include <unordered_set>

namespace tasklist {
namespace {

// Zone ("Z name ...") and link ("L target name") lines of tzdata's compact
// source, which Debian's tzdata package installs.
std::unordered_set<std::string> loadZoneNames() {
  std::unordered_set<std::string> names;
  std::ifstream file("/usr/share/zoneinfo/tzdata.zi");
  for (std::string line; std::getline(file, line);) {
    std::istringstream fields(line);
    std::string kind, first, second;
    fields >> kind >> first >> second;
    if (kind == "Z") names.insert(first);
    if (kind == "L" && !second.empty()) names.insert(second);
  }
  return names;
}

}  // namespace

bool isKnownTimeZone(const std::string& identifier) {
  static const std::unordered_set<std::string> names = loadZoneNames();
  return names.contains(identifier);
}

}  // namespace tasklist
