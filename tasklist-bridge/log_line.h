// tasklist-bridge's diagnostics on standard error, each with the program's prefix.
#pragma once

#include "protocol/channel.h"

namespace tasklist {

inline constexpr nexil::Diagnostics logLine{"[tasklist-bridge] "};

}  // namespace tasklist
