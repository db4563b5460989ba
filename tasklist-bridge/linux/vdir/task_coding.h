// A parsed task as bytes and back, for the store's cache of what it read in
// an earlier run. Written by hand: the serialization libraries Debian ships
// read through a std::istream (one per task would cost more than the
// decoding) and trust the sizes they read; here every size is checked
// against what is left, and bytes that do not decode whole give nothing.
//
// The bytes are for this machine and this build only (native byte order, no
// versioning of fields): the cache that holds them says which program wrote
// it. id, calendarId and lastModified are left out; the store works them out
// when it takes the task.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "tasklist-bridge/linux/ical/ical_task.h"

namespace tasklist {

void appendTask(const ParsedTask& task, std::string& bytes);
std::optional<ParsedTask> decodeTask(std::string_view bytes);
// Only the reminder of the task's bytes, into `into`, whose strings and lists
// keep what room they have: a list of thousands makes each in the same one.
bool decodeReminder(std::string_view bytes, Reminder& into);

// A task as the file store keeps it: what the store looks it up by, and the
// rest as bytes, about a third of the parsed task's size, made whole only
// when it is read. Shared with what fetches hand out, so never changed.
struct StoredTask {
  std::string id;
  std::string listId;
  Timestamp lastModified{};
  std::string coded;  // the parsed task, by appendTask

  // Whole, with what the store knows; nothing when the bytes are not a task.
  std::optional<ParsedTask> parsed() const;
  bool reminderInto(Reminder& into) const;
};

}  // namespace tasklist
