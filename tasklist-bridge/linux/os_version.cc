/*
 * Joins the distribution's name with the kernel's name and release in brackets; without a
 * PRETTY_NAME line the name is "Linux", and if uname fails the brackets are left out.
 */
#include "tasklist-bridge/linux/os_version.h"

#include <sys/utsname.h>

#include "tasklist-bridge/linux/text_lines.h"

namespace tasklist {
namespace {

std::string prettyName() {
  const std::string key = "PRETTY_NAME=";
  for (const auto& line : readTextLines("/etc/os-release")) {
    if (line.rfind(key, 0) != 0) continue;
    std::string value = line.substr(key.size());
    // Quotes go only as a matching pair; the size check stops a lone quote from matching itself.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
    return value;
  }
  return "Linux";
}

}  // namespace

std::string osVersion() {
  std::string name = prettyName();
  utsname system{};
  if (uname(&system) == 0) name += std::string(" (") + system.sysname + " " + system.release + ")";
  return name;
}

}  // namespace tasklist
