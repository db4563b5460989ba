// Whether the process runs inside a Flatpak sandbox, which tells it by a
// file of its own at the top of the sandbox.
#pragma once

#include <unistd.h>

namespace nexil {

inline bool inFlatpakSandbox() {
  return ::access("/.flatpak-info", F_OK) == 0;
}

}  // namespace nexil
