// One task's iCalendar text, as both stores hold it: reading its VTODO into a
// reminder. Writing is in ical_patch.h.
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
  bool operator==(const ParsedTask&) const = default;
};

// The task, or why the file is skipped (unreadable, no task, several tasks).
// Separate texts may be parsed on separate threads once
// prepareParsingOnThreads has returned.
std::variant<ParsedTask, std::string> parseTaskFile(const std::string& text);
// The same by libical's parser alone, whatever the file's form: what
// parseTaskFile's quicker reading of a plain file must agree with.
std::variant<ParsedTask, std::string> parseTaskFileWithLibical(const std::string& text);

// Sets up, on one thread, what parsing would otherwise set up on first use
// without a lock. Cheap after the first call.
void prepareParsingOnThreads();

// Text as a task file holds it: iCalendar has a line break but no carriage
// return, so CR LF and a lone CR are written, and read back, as LF.
std::string asFileText(const std::string& text);

}  // namespace tasklist
