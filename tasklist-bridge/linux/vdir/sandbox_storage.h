// Inside a Flatpak sandbox (it has /.flatpak-info), the user's files are
// there only where a --filesystem= permission binds them in; every other
// folder the app makes lives in the sandbox's own memory (a tmpfs) and is
// gone when the app ends. A store root made there would lose every reminder
// written to it, so it is not made.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tasklist-bridge/linux/files/file_system.h"

namespace tasklist {

struct Mount {
  std::string point;  // where it is mounted, octal escapes decoded
  std::string type;   // "tmpfs", "ext4", ...
};

// The mounts of /proc/self/mountinfo's lines.
std::vector<Mount> parseMountInfo(const std::vector<std::string>& lines);

// The mount that holds the (canonical) path: the one at the longest mount
// point above it.
std::optional<Mount> mountHolding(const std::vector<Mount>& mounts, const std::string& path);

// Whether the process runs in a Flatpak sandbox, as nexil::inFlatpakSandbox
// tells it, asked through the file system seam so that tests can say.
bool inFlatpakSandbox(FileSystem& files);

// Whether a folder made at `path` would outlive the process: always outside
// a sandbox; inside one, unless the nearest existing folder at or above it
// is on the sandbox's own root, which is in memory (a tmpfs at "/"): a
// folder the host shares is a mount of its own there.
bool wouldBeKept(FileSystem& files, const std::string& path);

}  // namespace tasklist
