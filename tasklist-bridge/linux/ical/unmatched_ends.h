// END lines that close nothing, taken out of iCalendar text before libical
// parses it.
//
// libical's parser skips such a line, but first prints "Encountered END
// before BEGIN" with fprintf to the process's stderr, and it offers no hook
// to route that message (3.0 and 4.0 alike). Handed text without those lines,
// it builds the same components and prints nothing, and the bridge's
// standard error keeps only its own diagnostic lines. Written by hand: no
// library offers this.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tasklist {

// The text without the END lines (each with its folded continuations) that
// come when every BEGIN before them is closed; none when there is none, the
// common case, which copies nothing. A line is a BEGIN or an END as libical
// judges it: its name, up to the first ';' or ':', is "BEGIN" or "END" in any
// letter case. The text ends at its first NUL, as libical reads it.
std::optional<std::string> withoutUnmatchedEnds(std::string_view text);

}  // namespace tasklist
