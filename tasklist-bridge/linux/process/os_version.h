// A human-readable name of the running system: the distribution's
// PRETTY_NAME and the kernel release. Inside a Flatpak sandbox /etc/os-release
// names the runtime; the host's own is at /run/host/os-release, and that is
// the system the user runs.
#pragma once

#include <string>
#include <vector>

#include "tasklist-bridge/linux/files/file_system.h"

namespace tasklist {

std::string osVersion(FileSystem& files);

// The PRETTY_NAME of the first of the files that names one, else "Linux".
std::string prettyName(FileSystem& files, const std::vector<std::string>& osReleaseFiles);

}  // namespace tasklist
