// One task file of the iCalendar directory store: reading its VTODO into a
// reminder, and writing a reminder's changes back into the file's text.
//
// Writes patch the text instead of re-serialising the parsed calendar:
// libical drops components it does not know (VLOCATION, X- components) when
// it writes one back, and a patch keeps every line that the change does not
// concern byte for byte, in the file's own line endings.
#pragma once

#include <string>
#include <variant>
#include <vector>

#include "tasklist-bridge/reminder_store.h"

namespace tasklist {

struct ParsedTask {
  Reminder reminder;  // all but id, calendarId and lastModified, which the store knows
  std::string uid;
  int64_t sequence = 0;
  // Occurrences changed on their own (more VTODOs of the same UID, each with
  // a RECURRENCE-ID): the reminder is the master; the file is not written.
  bool overriddenOccurrences = false;
  // The due date is the DTSTART plus the task's DURATION (it has no DUE): a
  // write that moves the start writes that due date as a DUE instead.
  bool dueFromDuration = false;
  // Our own properties that another program's change has made stale: read
  // as nothing, and dropped at the next write.
  std::vector<std::string> staleProperties;
  // What libical could not read in the task and left out (a DTSTART of
  // "20131009T170000T"), in its own words: the store says so.
  std::vector<std::string> unreadable;
};

// The task, or why the file is skipped (unreadable, no task, several tasks).
// Separate texts may be parsed on separate threads once
// prepareParsingOnThreads has returned.
std::variant<ParsedTask, std::string> parseTaskFile(const std::string& text);

// Sets up, on one thread, what parsing would otherwise set up on first use
// without a lock. Cheap after the first call.
void prepareParsingOnThreads();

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

// Text as a task file holds it: iCalendar has a line break but no carriage
// return, so CR LF and a lone CR are written, and read back, as LF.
std::string asFileText(const std::string& text);

}  // namespace tasklist
