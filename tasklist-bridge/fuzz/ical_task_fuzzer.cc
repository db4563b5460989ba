// Any file content in the store: reading never crashes, and a change to a
// task that reads is either refused or reads back, as the same task. The
// first byte picks the kind of date the change writes (a date, a floating or
// UTC time, a time in a zone, one iCalendar cannot hold), so that every way of
// writing dates meets every file.
#include <cstddef>
#include <cstdint>
#include <string>

#include "tasklist-bridge/linux/ical/ical_patch.h"
#include "tasklist-bridge/linux/ical/ical_task.h"

namespace {

tasklist::DateComponents dateFor(uint8_t choice) {
  using tasklist::DateComponents;
  switch (choice % 6) {
    case 0:
      return {.year = 2025, .month = 3, .day = 7};
    case 1:
      return {.year = 2025, .month = 3, .day = 7, .hour = 9, .minute = 30, .second = 0};
    case 2:
      return {.year = 2025,
              .month = 3,
              .day = 7,
              .hour = 9,
              .minute = 0,
              .second = 0,
              .timeZone = "UTC"};
    case 3:
      return {.year = 2025,
              .month = 10,
              .day = 26,
              .hour = 2,
              .minute = 30,
              .second = 0,
              .timeZone = "Europe/Berlin"};
    case 4:
      return {.year = 2025, .month = 3};
    default:
      return {};
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  auto parsed = tasklist::parseTaskFile(text);
  auto* task = std::get_if<tasklist::ParsedTask>(&parsed);
  if (!task) return 0;
  tasklist::Reminder changed = task->reminder;
  changed.title = "changed\r\nline";
  changed.priority = 3;
  changed.dueDate = dateFor(data[0]);
  changed.startDate = dateFor(static_cast<uint8_t>(data[0] / 6));
  changed.isCompleted = !changed.isCompleted;
  auto updated =
      tasklist::updatedTaskText(text, *task, changed, tasklist::Timestamp(std::chrono::hours(1)));
  if (!updated) return 0;  // refused rather than written wrong
  auto again = tasklist::parseTaskFile(*updated);
  auto* back = std::get_if<tasklist::ParsedTask>(&again);
  if (!back || back->uid != task->uid || back->reminder.title != "changed\nline" ||
      back->reminder.dueDate != changed.dueDate) {
    __builtin_trap();
  }
  return 0;
}
