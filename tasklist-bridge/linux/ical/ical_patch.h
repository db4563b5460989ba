// Writing a reminder as a task's iCalendar text: a new one, or the changes
// of a reminder into the text it was read from.
//
// Writes patch the text instead of re-serialising the parsed calendar:
// libical drops components it does not know (VLOCATION, X- components) when
// it writes one back, and a patch keeps every line that the change does not
// concern byte for byte, in the file's own line endings.
#pragma once

#include <optional>
#include <string>

#include "tasklist-bridge/linux/ical/ical_task.h"
#include "tasklist-bridge/reminder_store.h"

namespace tasklist {

// The PRODID of every calendar the bridge writes.
inline constexpr const char* PRODID = "-//Nexil//tasklist-bridge//EN";

// The text of a new file holding the reminder, with the given UID.
std::optional<std::string> newTaskText(const Reminder& reminder, const std::string& uid,
                                       Timestamp now);

// The file's text with the fields that differ between `before` (as parsed from
// that text) and `after` rewritten, and LAST-MODIFIED, DTSTAMP and SEQUENCE
// brought up to date. Every other line stays as it was. Nothing when the
// result would not read back as `after` (a file whose structure libical reads
// differently from its lines): such a file is not written.
std::optional<std::string> updatedTaskText(const std::string& original, const ParsedTask& before,
                                           const Reminder& after, Timestamp now);

}  // namespace tasklist
