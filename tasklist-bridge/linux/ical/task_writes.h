// What both stores do when they write a reminder as a task, so that they
// refuse, name and write alike: the read-only refusal, the new and the
// changed task's text with their refusals, and the ids made from UIDs.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "tasklist-bridge/linux/ical/ical_task.h"
#include "tasklist-bridge/reminder_store.h"
#include "tasklist-bridge/status.h"

namespace tasklist {

// A list that allows no changes refuses every write and every removal, also
// for a bridge running as root, whom a folder's mode does not stop.
Status refuseIfReadOnly(const ReminderList& list);

// The text of a new task holding the reminder, with the given UID. The
// reminder's dates are checked and its completion dated first (readyToWrite).
Status newTaskWrite(Reminder& reminder, const std::string& uid, Timestamp now, std::string& text);

// The task's text (`original`, as `parsed` was read from it) with the
// reminder's changes, or why it is not written: occurrences changed on their
// own, dates RFC 5545 forbids, or a layout that libical reads differently
// from its lines. `task` names what the store holds ("The task's file").
Status changedTaskWrite(Reminder& reminder, const std::string& original, const ParsedTask& parsed,
                        Timestamp now, std::string_view task, std::string& text);

// The lastModified a desktop's store gives its reminders, whose own stamps are
// too coarse (EDS's whole seconds) or move when the task does not (Akonadi's,
// on a resource's bookkeeping): the first text read for a reminder keeps the
// store's stamp; a text not given before gets a stamp later than any given
// before for it; the same text keeps its stamp.
class TextStamps {
 public:
  Timestamp stampFor(const std::string& id, const std::string& text, Timestamp stamped);

 private:
  std::map<std::string, std::pair<std::string, Timestamp>> given_;  // by reminder id
};

// 64-bit FNV-1a of the text, from the given seed.
inline constexpr uint64_t FNV_SEED = 0xcbf29ce484222325ULL;
uint64_t fnv1a(std::string_view text, uint64_t seed = FNV_SEED);

// A fixed-length id for what the text names (a UID, a list and a UID): two
// 64-bit FNV-1a hashes with different seeds, as 32 hex digits.
std::string stableId(std::string_view text);

}  // namespace tasklist
