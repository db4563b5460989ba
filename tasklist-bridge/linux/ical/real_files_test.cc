// Task files that other programs wrote (testdata/real-files, sources in its
// SOURCES.md): each is read, each field is edited in turn, and the written
// text must keep every line the edit does not concern and break no strict
// rule that the file we read kept.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>

#include "tasklist-bridge/linux/ical/ical_dates.h"
#include "tasklist-bridge/linux/ical/ical_patch.h"
#include "tasklist-bridge/linux/ical/ical_task.h"
#include "tasklist-bridge/reminder_encoding.h"
#include "tasklist-bridge/testing/strict_ical.h"
#include "tasklist-bridge/testing/timestamps.h"

namespace tasklist {
namespace {

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::filesystem::path> realFiles() {
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(NEXIL_REAL_FILES_DIR)) {
    if (entry.path().extension() == ".ics") files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

// Unfolded content lines, each under the path of components it is in
// ("VCALENDAR/VTODO/VALARM"), counted.
using Lines = std::multiset<std::pair<std::string, std::string>>;

Lines contentLines(const std::string& text) {
  std::vector<std::string> unfolded;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && (line[0] == ' ' || line[0] == '\t') && !unfolded.empty()) {
      unfolded.back() += line.substr(1);
    } else if (!line.empty()) {
      unfolded.push_back(line);
    }
  }
  Lines lines;
  std::vector<std::string> path;
  for (const std::string& line : unfolded) {
    if (line.starts_with("BEGIN:")) path.push_back(line.substr(6));
    std::string where;
    for (const std::string& part : path) where += "/" + part;
    lines.insert({where, line});
    if (line.starts_with("END:") && !path.empty()) path.pop_back();
  }
  return lines;
}

std::string propertyName(const std::string& line) {
  return line.substr(0, line.find_first_of(";:"));
}

// The task's own lines that a write may change whatever the edit.
const std::set<std::string> kBookkeeping = {"LAST-MODIFIED", "DTSTAMP", "SEQUENCE"};

// Lines of `before` missing in `after`, and lines new in `after`, leaving out
// the task's own properties that the edit may change and the zones a new date
// may bring.
std::vector<std::string> unexpectedChanges(const std::string& before, const std::string& after,
                                           const std::set<std::string>& mayChange) {
  auto concerned = [&](const std::pair<std::string, std::string>& line) {
    std::string name = propertyName(line.second);
    if (line.first == "/VCALENDAR/VTODO") {
      return kBookkeeping.contains(name) || mayChange.contains(name) ||
             name.starts_with("X-NEXIL-");
    }
    return false;
  };
  Lines old = contentLines(before), now = contentLines(after);
  std::vector<std::string> changes;
  for (const auto& line : old) {
    if (!concerned(line) && now.count(line) < old.count(line))
      changes.push_back("- " + line.second);
  }
  for (const auto& line : now) {
    if (concerned(line) || line.first.starts_with("/VCALENDAR/VTIMEZONE")) continue;
    if (old.count(line) < now.count(line)) changes.push_back("+ " + line.second);
  }
  return changes;
}

struct Edit {
  std::string name;
  std::set<std::string> mayChange;
  std::function<void(Reminder&)> apply;
};

DateComponents timedDate(int64_t day) {
  return {.year = 2025, .month = 7, .day = day, .hour = 9, .minute = 30, .second = 0};
}

// A date of the same kind as `other` (the task's other date), `days` later.
DateComponents dateBeside(const std::optional<DateComponents>& other, int64_t days) {
  if (!other || !other->year || !other->month || !other->day) return timedDate(1 + days);
  using namespace std::chrono;
  const year_month_day later{sys_days{year_month_day{year(static_cast<int>(*other->year)),
                                                     month(static_cast<unsigned>(*other->month)),
                                                     day(static_cast<unsigned>(*other->day))}} +
                             std::chrono::days(days)};
  DateComponents date = *other;
  date.year = static_cast<int>(later.year());
  date.month = static_cast<unsigned>(later.month());
  date.day = static_cast<unsigned>(later.day());
  return date;
}

const std::vector<Edit>& edits() {
  static const std::vector<Edit> all = {
      {"title", {"SUMMARY"}, [](Reminder& r) { r.title = "Changed, with a comma; and more"; }},
      {"notes", {"DESCRIPTION"}, [](Reminder& r) { r.notes = "First line\nsecond line"; }},
      {"url", {"URL"}, [](Reminder& r) { r.url = "https://example.org/task?a=1"; }},
      {"priority", {"PRIORITY"}, [](Reminder& r) { r.priority = r.priority == 1 ? 5 : 1; }},
      {"completion",
       {"STATUS", "COMPLETED", "PERCENT-COMPLETE"},
       [](Reminder& r) {
         r.isCompleted = !r.isCompleted;
         if (!r.isCompleted) r.completionDate.reset();
       }},
      {"completed on a given date",
       {"STATUS", "COMPLETED", "PERCENT-COMPLETE"},
       [](Reminder& r) {
         r.isCompleted = true;
         r.completionDate = at("2025-12-24T18:00:00Z");
       }},
      {"due date moved",
       {"DUE", "DURATION"},
       [](Reminder& r) { r.dueDate = dateBeside(r.startDate, 1); }},
      {"due date timed", {"DUE", "DURATION"}, [](Reminder& r) { r.dueDate = timedDate(20); }},
      {"due date all day",
       {"DUE", "DURATION"},
       [](Reminder& r) { r.dueDate = DateComponents{.year = 2030, .month = 1, .day = 2}; }},
      {"due date cleared", {"DUE", "DURATION"}, [](Reminder& r) { r.dueDate.reset(); }},
      {"start date moved",
       {"DTSTART", "DUE", "DURATION"},
       [](Reminder& r) { r.startDate = dateBeside(r.dueDate, 0); }},
      {"start date cleared",
       {"DTSTART", "DUE", "DURATION"},
       [](Reminder& r) { r.startDate.reset(); }},
  };
  return all;
}

template <typename Texts>
std::string listed(const Texts& texts) {
  std::string all;
  for (const std::string& text : texts) all += "\n  " + text;
  return all;
}

// What the strict checker says of `written` and not of `original`.
std::vector<std::string> newProblems(const std::string& original, const std::string& written) {
  std::set<std::string> before = strictProblems(original);
  std::vector<std::string> added;
  for (const std::string& problem : strictProblems(written)) {
    if (!before.contains(problem)) added.push_back(problem);
  }
  return added;
}

std::string withCrLf(const std::string& text) {
  std::string converted;
  for (char c : text) {
    if (c == '\n' && (converted.empty() || converted.back() != '\r')) converted += '\r';
    converted += c;
  }
  return converted;
}

// Each file as its test suite keeps it, and with the CR LF endings that its
// producer wrote and a CalDAV server serves.
std::vector<std::pair<std::string, std::string>> realTexts() {
  std::vector<std::pair<std::string, std::string>> texts;
  for (const auto& path : realFiles()) {
    std::string text = readFile(path);
    texts.emplace_back(path.filename().string(), text);
    if (withCrLf(text) != text)
      texts.emplace_back(path.filename().string() + " (CR LF)", withCrLf(text));
  }
  return texts;
}

// The reminder as the store tells it, less what the store fills in itself.
std::string fieldsOf(const Reminder& r) {
  Json json = Json::parse(encodeReminder(r));
  for (const char* key : {"id", "calendarId", "lastModified"}) json.erase(key);
  return json.dump();
}

// The edits that are not written, by file, and why: anything else is written.
const std::map<std::string, std::map<std::string, const char*>>& notWritten() {
  // None today: every edit of every file is written.
  static const std::map<std::string, std::map<std::string, const char*>> all;
  return all;
}

TEST(RealFiles, EveryEditIsWrittenKeepsTheRestAndTheRules) {
  const Timestamp now = at("2026-01-02T03:04:05Z");
  auto texts = realTexts();
  ASSERT_FALSE(texts.empty()) << NEXIL_REAL_FILES_DIR;
  for (const auto& [name, original] : texts) {
    SCOPED_TRACE(name);
    auto parsed = parseTaskFile(original);
    if (auto* why = std::get_if<std::string>(&parsed)) {
      ADD_FAILURE() << "not read: " << *why;
      continue;
    }
    const ParsedTask& before = std::get<ParsedTask>(parsed);
    const std::string file = name.substr(0, name.find(' '));
    for (const Edit& edit : edits()) {
      SCOPED_TRACE(edit.name);
      Reminder after = before.reminder;
      edit.apply(after);
      std::optional<std::string> written;
      std::string why = "written";
      if (Status s = readyToWrite(after, &before.reminder, now); !s.ok()) {
        why = "refused: " + s.message();
      } else if (written = updatedTaskText(original, before, after, now); !written) {
        why = "not rewritten";
      }
      auto expected = notWritten().find(file);
      const char* reason = nullptr;
      if (expected != notWritten().end() && expected->second.contains(edit.name)) {
        reason = expected->second.at(edit.name);
      }
      EXPECT_EQ(why, reason ? reason : "written");
      if (!written) continue;
      // A start beside a due of the other kind is written in the due's kind.
      std::set<std::string> mayChange = edit.mayChange;
      auto hasTime = [](const std::optional<DateComponents>& d) { return d && d->hour; };
      if (after.dueDate != before.reminder.dueDate && after.startDate &&
          (hasTime(after.startDate) != hasTime(after.dueDate) ||
           hasTime(before.reminder.startDate) != hasTime(before.reminder.dueDate))) {
        mayChange.insert("DTSTART");
      }
      EXPECT_EQ(listed(unexpectedChanges(original, *written, mayChange)), "") << *written;
      EXPECT_EQ(listed(newProblems(original, *written)), "") << *written;
      // What is written reads back as the edit made it.
      auto reread = parseTaskFile(*written);
      ASSERT_TRUE(std::holds_alternative<ParsedTask>(reread)) << *written;
      EXPECT_EQ(fieldsOf(std::get<ParsedTask>(reread).reminder), fieldsOf(after)) << *written;
    }
  }
}

// The judge itself: each rule it adds to libical's is seen.
TEST(RealFiles, TheStrictCheckerSeesEachRule) {
  auto calendar = [](const std::string& todo) {
    return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//t//EN\r\nBEGIN:VTODO\r\nUID:u\r\n"
           "DTSTAMP:20250101T000000Z\r\n" +
           todo + "END:VTODO\r\nEND:VCALENDAR\r\n";
  };
  EXPECT_EQ(listed(strictProblems(calendar("DUE:20250102T000000Z\r\n"))), "");
  struct Case {
    std::string text, problem;
  };
  for (const Case& c : std::vector<Case>{
           {calendar("DTSTART:20250101T000000Z\r\nDUE:20250102T000000Z\r\nDURATION:PT1H\r\n"),
            "both DUE and DURATION"},
           {calendar("DURATION:PT1H\r\n"), "DURATION needs a DTSTART"},
           {calendar("DTSTART;VALUE=DATE:20250101\r\nDUE:20250102T000000Z\r\n"), "different kinds"},
           {calendar("DTSTART:20250103T000000Z\r\nDUE:20250102T000000Z\r\n"), "before DTSTART"},
           {calendar("COMPLETED:20250102T000000\r\n"), "COMPLETED is not a UTC"},
           {calendar("DUE;TZID=Europe/Paris:20250102T000000\r\n"), "no VTIMEZONE defines"},
           {calendar("STATUS:TENTATIVE\r\n"), "STATUS"},
           {calendar("DTEND:20250102T000000Z\r\n"), "restrictions"},
           {calendar("SUMMARY:" + std::string(80, 'x') + "\r\n"), "over 75 octets"},
           {"BEGIN:VCALENDAR\nVERSION:2.0\nPRODID:-//t//EN\nEND:VCALENDAR\n", "CR LF"},
       }) {
    EXPECT_NE(listed(strictProblems(c.text)).find(c.problem), std::string::npos)
        << c.problem << listed(strictProblems(c.text));
  }
}

}  // namespace
}  // namespace tasklist
