// iCalendar text parsed as libical's icalparser_parse_string parses it, but
// without the END lines that close nothing.
//
// libical's parser skips such a line, but first prints "Encountered END
// before BEGIN" with fprintf to the process's stderr, and it offers no hook
// to route that message (3.0 and 4.0 alike). So the parse here drives
// libical's own line reader and hands its parser every line but those: the
// same components come out, and the bridge's standard error keeps only its
// own diagnostic lines. Written by hand: libical has no such option.
#pragma once

#include <string>

#include "tasklist-bridge/linux/ical/ical_component.h"

namespace tasklist {

// The component the text holds (several under an XROOT), or none. The text
// ends at its first NUL, as for libical.
Component parseCalendarText(const std::string& text);

// Whether libical takes a content line (unfolded, as its reader gives it) for
// a BEGIN or an END: its name, up to the first ';' or ':' and without white
// space at its end, is that in any letter case.
bool isBeginLine(const char* line);
bool isEndLine(const char* line);

}  // namespace tasklist
