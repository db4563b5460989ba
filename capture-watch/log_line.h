// capture-watch's diagnostics on standard error, each with the program's prefix.
#pragma once

#include "protocol/channel.h"

namespace capture_watch {

inline constexpr nexil::Diagnostics logLine{"capture-watch: "};

}  // namespace capture_watch
