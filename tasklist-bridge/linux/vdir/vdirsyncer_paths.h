// Whether vdirsyncer syncs a root: a `path = "…"` line of one of its
// configuration files names the same folder. A root it names is a CalDAV
// list's copy; anything else is a local source.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "tasklist-bridge/linux/files/file_system.h"
#include "tasklist-bridge/linux/vdir/vdir_config.h"

namespace tasklist {

bool syncedByVdirsyncer(FileSystem& files, const VdirConfig& config, const std::string& root);

// The value of a configuration line `path = "…"`, spaces allowed around each
// part; none for any other line.
std::optional<std::string> pathSetting(std::string_view line);

}  // namespace tasklist
