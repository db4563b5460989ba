/*
 * Checks that tasks survive coding and decoding unchanged, and that damaged bytes give nothing
 * rather than a partial task. The round trip runs over task files from a folder, one task with its
 * fields filled and one left at its defaults. The damage test starts from the filled task's bytes
 * and cuts, extends or overwrites them at known places.
 */
#include "tasklist-bridge/linux/vdir/task_coding.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace tasklist {
namespace {

using std::chrono::milliseconds;

// Every field set, each to something other than its default.
ParsedTask everyField() {
  ParsedTask task;
  Reminder& r = task.reminder;
  r.externalId = "ext";
  r.title = "Title with \xc3\xa9 and a\nline break";
  // 300 characters, more than a length of one byte could count.
  r.notes = std::string(300, 'n');
  r.url = "https://example.org/";
  r.isCompleted = true;
  // One millisecond before the epoch, so that a negative time has to survive as well.
  r.completionDate = Timestamp(milliseconds(-1));
  r.priority = 9;
  r.creationDate = Timestamp(milliseconds(1700000000123));
  r.dueDate = DateComponents{.year = 2025,
                             .month = 3,
                             .day = 7,
                             .hour = 9,
                             .minute = 30,
                             .second = 0,
                             .timeZone = "Europe/Berlin"};
  // A date alone: the time and zone stay unset, and must come back unset rather than as midnight.
  r.startDate = DateComponents{.year = 2025, .month = 3, .day = 6};
  r.hasAlarms = true;
  RecurrenceRule rule{
      .frequency = Frequency::other,
      .interval = 3,
      .daysOfTheWeek = std::vector<RecurrenceDay>{{2, 0}, {6, -1}},
      .daysOfTheMonth = std::vector<int64_t>{1, -1},
      .monthsOfTheYear = std::vector<int64_t>{12},
      .weeksOfTheYear = std::vector<int64_t>{},
      .daysOfTheYear = std::vector<int64_t>{100},
      .setPositions = std::vector<int64_t>{-2},
      .firstDayOfTheWeek = 2,
      .end = RecurrenceEnd{.endDate = Timestamp(milliseconds(5)), .occurrenceCount = 4}};
  // The second rule is all defaults, so a filled element is followed by an empty one and neither
  // may leak into the other.
  r.recurrenceRules = std::vector<RecurrenceRule>{rule, RecurrenceRule{}};
  r.alarms = std::vector<Alarm>{
      Alarm{.absoluteDate = Timestamp(milliseconds(9)),
            .relativeOffset = -900.5,
            .proximity = Proximity::leave,
            .location = StructuredLocation{.title = "Home", .radius = 50, .geo = {{52.5, 13.4}}}},
      Alarm{}};
  task.uid = "uid@example.org";
  task.sequence = -7;
  task.overriddenOccurrences = true;
  task.dueFromDuration = true;
  task.staleProperties = {"X-A", "X-B"};
  task.unreadable = {"DTSTART:20131009T170000T"};
  return task;
}

std::string bytesOf(const ParsedTask& task) {
  std::string bytes;
  appendTask(task, bytes);
  return bytes;
}

std::vector<ParsedTask> realTasks() {
  std::vector<ParsedTask> tasks;
  for (const auto& entry : std::filesystem::directory_iterator(NEXIL_REAL_FILES_DIR)) {
    if (entry.path().extension() != ".ics") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    auto parsed = parseTaskFile(text.str());
    // A file that does not parse to a task is passed over, as only the coding is under test here.
    if (auto* task = std::get_if<ParsedTask>(&parsed)) tasks.push_back(*task);
  }
  return tasks;
}

TEST(TaskCoding, EveryTaskComesBackAsItWas) {
  std::vector<ParsedTask> tasks = realTasks();
  // Without this an empty folder, or a parser that refuses the files, would let the test pass on
  // almost nothing.
  ASSERT_GT(tasks.size(), 5u);
  tasks.push_back(everyField());
  tasks.emplace_back();
  for (const auto& task : tasks) {
    auto back = decodeTask(bytesOf(task));
    // ASSERT, not EXPECT, because the next line dereferences the result.
    ASSERT_TRUE(back) << task.uid;
    EXPECT_EQ(*back, task) << task.uid;
  }
}

TEST(TaskCoding, BytesThatAreNotATaskWholeGiveNothing) {
  const std::string bytes = bytesOf(everyField());
  // Cut anywhere, or with more after it.
  for (size_t size = 0; size < bytes.size(); ++size) {
    // Sizes run from 0, no bytes at all, to one byte short of the whole.
    EXPECT_FALSE(decodeTask(std::string_view(bytes).substr(0, size))) << size;
  }
  EXPECT_FALSE(decodeTask(bytes + '\0'));
  // A flag that is neither 0 nor 1 (the first optional's), an enum beyond its
  // values (the recurrence's frequency), a count beyond what is left.
  std::string flag = bytes;
  // Byte 0 is the external id's flag because the reminder is coded first in the task and
  // externalId first in the reminder.
  flag[0] = 2;
  EXPECT_FALSE(decodeTask(flag));
  ParsedTask unknown;
  unknown.reminder.recurrenceRules = std::vector<RecurrenceRule>{{}};
  unknown.reminder.recurrenceRules->front().frequency = static_cast<Frequency>(99);
  // Coding lets the unknown value through, so it is the decoding that has to refuse it.
  EXPECT_FALSE(decodeTask(bytesOf(unknown)));
  std::string huge = bytes;
  // Byte 0 is the flag, so the length is in bytes 1 to 4. In little-endian order the new ones read
  // as 0x7fffffff, 2147483647, where "ext" had 3.
  huge.replace(1, 4, "\xff\xff\xff\x7f");  // the external id's length
  EXPECT_FALSE(decodeTask(huge));
}

}  // namespace
}  // namespace tasklist
