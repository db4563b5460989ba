// The lines of a small text file the bridge only looks at (a configuration,
// /etc/os-release), read with plain system calls: the first C++ stream a
// process opens sets up the standard locale, most of a millisecond of
// start-up spent before the ready line.
#pragma once

#include <string>
#include <vector>

#include "tasklist-bridge/linux/files/file_system.h"

namespace tasklist {

// Split at line feeds, as std::getline would (a last line without one counts,
// a carriage return stays). None when the file cannot be read. A file larger
// than `expectedSize` takes more reads.
std::vector<std::string> readTextLines(FileSystem& files, const std::string& path,
                                       size_t expectedSize = 4096);

}  // namespace tasklist
