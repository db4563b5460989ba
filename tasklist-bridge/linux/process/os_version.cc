/*
 * Builds the name from the first PRETTY_NAME line found, in file order, and adds the kernel's name
 * and release when uname succeeds.
 */
#include "tasklist-bridge/linux/process/os_version.h"

#include <sys/utsname.h>

#include "tasklist-bridge/linux/files/text_lines.h"

namespace tasklist {

std::string prettyName(FileSystem& files, const std::vector<std::string>& osReleaseFiles) {
  const std::string key = "PRETTY_NAME=";
  for (const auto& file : osReleaseFiles) {
    for (const auto& line : readTextLines(files, file)) {
      if (line.rfind(key, 0) != 0) continue;
      std::string value = line.substr(key.size());
      // Quotes go only when the same mark stands at both ends; the size check keeps a lone quote
      // from counting as its own partner.
      if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
          value.back() == value.front()) {
        value = value.substr(1, value.size() - 2);
      }
      return value;
    }
  }
  return "Linux";
}

std::string osVersion(FileSystem& files) {
  std::string name = prettyName(files, {"/run/host/os-release", "/etc/os-release"});
  utsname system{};
  if (uname(&system) == 0) name += std::string(" (") + system.sysname + " " + system.release + ")";
  return name;
}

}  // namespace tasklist
