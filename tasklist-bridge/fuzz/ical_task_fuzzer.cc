// Any file content in the store: reading never crashes, and a change to a
// task that reads is either refused or reads back, as the same task.
#include <cstddef>
#include <cstdint>
#include <string>

#include "tasklist-bridge/linux/ical_task.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  auto parsed = tasklist::parseTaskFile(text);
  auto* task = std::get_if<tasklist::ParsedTask>(&parsed);
  if (!task) return 0;
  tasklist::Reminder changed = task->reminder;
  changed.title = "changed";
  changed.priority = 3;
  changed.dueDate = tasklist::DateComponents{.year = 2025, .month = 3};
  changed.isCompleted = !changed.isCompleted;
  auto updated =
      tasklist::updatedTaskText(text, *task, changed, tasklist::Timestamp(std::chrono::hours(1)));
  if (!updated) return 0;  // refused rather than written wrong
  auto again = tasklist::parseTaskFile(*updated);
  auto* back = std::get_if<tasklist::ParsedTask>(&again);
  if (!back || back->uid != task->uid || back->reminder.title != "changed") __builtin_trap();
  return 0;
}
