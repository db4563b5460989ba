// notebook-bridge's diagnostics on standard error, each with the program's prefix.
#pragma once

#include "protocol/channel.h"

namespace notebook {

inline constexpr nexil::Diagnostics logLine{"notebook-bridge: "};

}  // namespace notebook
