/*
 * Turns a reminder into a task's text, or into a Status that says why it is not written. Both text
 * functions let readyToWrite judge the reminder first, then build the text, and assign the output
 * string only on success, so a refusal leaves the caller's string as it was. The stamps and hashes
 * stand apart from that path.
 */
#include "tasklist-bridge/linux/ical/task_writes.h"

#include <algorithm>
#include <cstdio>

#include "tasklist-bridge/linux/ical/ical_dates.h"
#include "tasklist-bridge/linux/ical/ical_patch.h"

namespace tasklist {

Status refuseIfReadOnly(const ReminderList& list) {
  if (list.allowsContentModifications) return {};
  return Status::readOnly(list.title + " is read-only");
}

Status newTaskWrite(Reminder& reminder, const std::string& uid, Timestamp now, std::string& text) {
  if (Status s = readyToWrite(reminder, nullptr, now); !s.ok()) return s;
  auto written = newTaskText(reminder, uid, now);
  if (!written) return Status::failed("The reminder cannot be written as an iCalendar task.");
  text = std::move(*written);
  return {};
}

Status changedTaskWrite(Reminder& reminder, const std::string& original, const ParsedTask& parsed,
                        Timestamp now, std::string_view task, std::string& text) {
  if (parsed.overriddenOccurrences) {
    return Status::failed(
        "The task has occurrences that were changed on their own, which the bridge does not "
        "write; it was left as it is.");
  }
  if (Status s = readyToWrite(reminder, &parsed.reminder, now); !s.ok()) return s;
  auto updated = updatedTaskText(original, parsed, reminder, now);
  if (!updated) {
    return Status::failed(std::string(task) +
                          " is laid out in a way that cannot be changed without losing data; it "
                          "was left as it is.");
  }
  text = std::move(*updated);
  return {};
}

Timestamp TextStamps::stampFor(const std::string& id, const std::string& text, Timestamp stamped) {
  auto [known, isNew] = given_.try_emplace(id, text, stamped);
  if (isNew) return stamped;
  auto& [lastText, last] = known->second;
  if (lastText != text) {
    // The added millisecond keeps stamps rising: with 5000 ms given last and a new text also
    // stamped 5000, the result is 5001. Going back to an older text counts as a change too, since
    // only the last text is kept.
    last = std::max(stamped, last + std::chrono::milliseconds(1));
    lastText = text;
  }
  return last;
}

uint64_t fnv1a(std::string_view text, uint64_t seed) {
  uint64_t hash = seed;
  // The bytes must be unsigned: a sign-extended char above 0x7f would disturb the hash's upper
  // bits as well.
  for (unsigned char c : text) hash = (hash ^ c) * 0x100000001b3ULL;
  return hash;
}

std::string stableId(std::string_view text) {
  char id[33];
  std::snprintf(id, sizeof id, "%016llx%016llx",
                static_cast<unsigned long long>(fnv1a(text, FNV_SEED)),
                static_cast<unsigned long long>(fnv1a(text, 0x84222325cbf29ce4ULL)));
  return id;
}

}  // namespace tasklist
