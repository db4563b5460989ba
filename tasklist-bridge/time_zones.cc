#include "tasklist-bridge/time_zones.h"

#include <fstream>
#include <sstream>
#include <unordered_map>
#include <unordered_set>

namespace tasklist {
namespace {

struct ZoneNames {
  std::unordered_set<std::string> zones;
  std::unordered_map<std::string, std::string> links;  // name -> target
};

// Zone ("Z name ...") and link ("L target name") lines of tzdata's compact
// source, which Debian's tzdata package installs; it lists the old names
// whose files Debian 13 moved to tzdata-legacy as well.
ZoneNames loadZoneNames() {
  ZoneNames names;
  std::ifstream file("/usr/share/zoneinfo/tzdata.zi");
  for (std::string line; std::getline(file, line);) {
    std::istringstream fields(line);
    std::string kind, first, second;
    fields >> kind >> first >> second;
    if (kind == "Z") names.zones.insert(first);
    if (kind == "L" && !second.empty()) names.links.emplace(second, first);
  }
  return names;
}

const ZoneNames& zoneNames() {
  static const ZoneNames names = loadZoneNames();
  return names;
}

}  // namespace

bool isKnownTimeZone(const std::string& identifier) {
  return zoneNames().zones.contains(identifier) || zoneNames().links.contains(identifier);
}

std::string canonicalTimeZone(const std::string& identifier) {
  std::string name = identifier;
  // Links point at zones; a bound keeps a malformed file from looping.
  for (int hop = 0; hop < 8; ++hop) {
    auto link = zoneNames().links.find(name);
    if (link == zoneNames().links.end()) break;
    name = link->second;
  }
  return name;
}

}  // namespace tasklist
