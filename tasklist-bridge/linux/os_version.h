// A human-readable name of the running system: the distribution's
// PRETTY_NAME from /etc/os-release and the kernel release.
#pragma once

#include <string>

namespace tasklist {

std::string osVersion();

}  // namespace tasklist
