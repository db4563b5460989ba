// Whether the process runs inside a Flatpak sandbox, which tells it by a
// file of its own at the top of the sandbox.
#pragma once

#include <unistd.h>

namespace nexil {

// The file Flatpak puts at the top of every sandbox.
inline constexpr const char* FLATPAK_INFO = "/.flatpak-info";

inline bool inFlatpakSandbox() {
  return ::access(FLATPAK_INFO, F_OK) == 0;
}

}  // namespace nexil
