#include "tasklist-bridge/linux/vdir/sandbox_storage.h"

#include <sys/stat.h>

#include <sstream>

#include "platform/linux/flatpak.h"
#include "tasklist-bridge/linux/files/text_lines.h"

namespace tasklist {
namespace {

// mountinfo writes a space, tab, newline or backslash in a path as \ooo.
std::string unescaped(const std::string& field) {
  std::string text;
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size()) {
      const std::string digits = field.substr(i + 1, 3);
      if (digits.find_first_not_of("01234567") == std::string::npos) {
        text += static_cast<char>(std::stoi(digits, nullptr, 8));
        i += 3;
        continue;
      }
    }
    text += field[i];
  }
  return text;
}

bool isAtOrBelow(const std::string& path, const std::string& folder) {
  if (folder == "/") return path.starts_with("/");
  return path == folder || (path.starts_with(folder) && path[folder.size()] == '/');
}

// The nearest folder at or above path that exists.
std::string nearestExisting(FileSystem& files, std::string path) {
  struct stat info {};
  while (!path.empty() && path != "/" && !files.statPath(path, true, info).ok()) {
    size_t slash = path.find_last_of('/');
    path = slash == 0 ? "/" : path.substr(0, slash == std::string::npos ? 0 : slash);
  }
  return path.empty() ? "." : path;
}

}  // namespace

std::vector<Mount> parseMountInfo(const std::vector<std::string>& lines) {
  // "36 35 98:0 /mnt1 /mnt2 rw,noatime master:1 - ext3 /dev/root rw": the
  // mount point is the fifth field; the type follows the lone "-".
  std::vector<Mount> mounts;
  for (const auto& line : lines) {
    std::istringstream fields(line);
    std::vector<std::string> parts;
    for (std::string part; fields >> part;) parts.push_back(part);
    size_t dash = 6;
    while (dash < parts.size() && parts[dash] != "-") ++dash;
    if (parts.size() < 5 || dash + 1 >= parts.size()) continue;
    mounts.push_back({unescaped(parts[4]), parts[dash + 1]});
  }
  return mounts;
}

std::optional<Mount> mountHolding(const std::vector<Mount>& mounts, const std::string& path) {
  std::optional<Mount> holding;
  for (const auto& mount : mounts) {
    // The last of equal mount points is the one on top.
    if (isAtOrBelow(path, mount.point) &&
        (!holding || mount.point.size() >= holding->point.size())) {
      holding = mount;
    }
  }
  return holding;
}

bool inFlatpakSandbox(FileSystem& files) {
  struct stat info {};
  return files.statPath(nexil::FLATPAK_INFO, false, info).ok();
}

bool wouldBeKept(FileSystem& files, const std::string& path) {
  if (!inFlatpakSandbox(files)) return true;
  const std::string existing = files.canonicalPath(nearestExisting(files, path));
  // A sandbox has a few dozen mounts; the kernel fills one large read whole.
  const auto lines = readTextLines(files, "/proc/self/mountinfo", 1 << 16);
  auto mount = mountHolding(parseMountInfo(lines), existing);
  // The sandbox's own root is a tmpfs; what the host shares is bound onto
  // it, whatever the host keeps it on (a host's tmpfs too).
  return !(mount && mount->point == "/" && mount->type == "tmpfs");
}

}  // namespace tasklist
