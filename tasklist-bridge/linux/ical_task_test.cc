/*
 * Checks reading and writing of task files on text held in memory, with no directory or file
 * involved. The reading tests put a few property lines into a minimal calendar, parse it and
 * compare the reminder in its JSON form. The writing tests send the written text back through the
 * parser, so a write passes only if it reads back as the same reminder. The time of writing is
 * passed in, which keeps the expected stamps fixed.
 */
#include "tasklist-bridge/linux/ical_task.h"

#include <gtest/gtest.h>

#include "tasklist-bridge/reminder_encoding.h"
#include "tasklist-bridge/testing/timestamps.h"

namespace tasklist {
namespace {

std::string calendar(const std::string& todoLines, const std::string& extra = "") {
  return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//test//EN\r\n" + extra +
         "BEGIN:VTODO\r\nUID:task-1@example.org\r\n" + todoLines + "END:VTODO\r\nEND:VCALENDAR\r\n";
}

// A skipped file first records its reason and text as a failure. ADD_FAILURE does not stop the
// test, but std::get then throws on the string alternative, so no caller goes on with a task that
// was never read.
ParsedTask parse(const std::string& text) {
  auto parsed = parseTaskFile(text);
  if (auto* why = std::get_if<std::string>(&parsed)) ADD_FAILURE() << *why << "\n" << text;
  return std::get<ParsedTask>(parsed);
}

// The reminder's JSON form, without the keys the store fills in itself.
Json fields(const Reminder& r) {
  Json json = Json::parse(encodeReminder(r));
  for (const char* key : {"id", "calendarId", "lastModified"}) json.erase(key);
  return json;
}

TEST(IcalTask, ReadsTheTaskProperties) {
  struct Case {
    std::string lines;
    std::string key;
    Json expected;
  };
  // Each case gets a calendar of its own and is compared under one key only. A time without a zone
  // yields no timeZone key and a trailing Z yields "UTC". A TZID with a vendor prefix is cut down
  // to the zone name, while one that names no zone is dropped and its clock time kept. The last
  // case shows a date with no day, read from a property of our own.
  for (const Case& c : std::vector<Case>{
           {"SUMMARY:Buy milk\\, eggs\r\n", "title", "Buy milk, eggs"},
           {"DESCRIPTION:two\\nlines\r\n", "notes", "two\nlines"},
           {"URL:https://example.org/x\r\n", "url", "https://example.org/x"},
           {"PRIORITY:4\r\n", "priority", 4},
           {"CREATED:20250101T101010Z\r\n", "creationDate", "2025-01-01T10:10:10.000Z"},
           {"STATUS:COMPLETED\r\n", "isCompleted", true},
           {"COMPLETED:20250102T030405Z\r\n", "completionDate", "2025-01-02T03:04:05.000Z"},
           {"STATUS:NEEDS-ACTION\r\nPERCENT-COMPLETE:50\r\n", "isCompleted", false},
           {"DUE;VALUE=DATE:20250307\r\n",
            "dueDate",
            {{"hasTime", false}, {"y", 2025}, {"m", 3}, {"d", 7}}},
           {"DUE:20250307T093000\r\n",
            "dueDate",
            {{"hasTime", true}, {"y", 2025}, {"m", 3}, {"d", 7}, {"hh", 9}, {"mm", 30}, {"ss", 0}}},
           {"DUE:20250307T093000Z\r\n",
            "dueDate",
            {{"hasTime", true},
             {"y", 2025},
             {"m", 3},
             {"d", 7},
             {"hh", 9},
             {"mm", 30},
             {"ss", 0},
             {"timeZone", "UTC"}}},
           {"DTSTART;TZID=Europe/Berlin:20250307T093000\r\n",
            "startDate",
            {{"hasTime", true},
             {"y", 2025},
             {"m", 3},
             {"d", 7},
             {"hh", 9},
             {"mm", 30},
             {"ss", 0},
             {"timeZone", "Europe/Berlin"}}},
           {"DUE;TZID=/freeassociation.sourceforge.net/Europe/Paris:20250307T093000\r\n",
            "dueDate",
            {{"hasTime", true},
             {"y", 2025},
             {"m", 3},
             {"d", 7},
             {"hh", 9},
             {"mm", 30},
             {"ss", 0},
             {"timeZone", "Europe/Paris"}}},
           {"DUE;TZID=../../etc/passwd:20250307T093000\r\n",
            "dueDate",
            {{"hasTime", true}, {"y", 2025}, {"m", 3}, {"d", 7}, {"hh", 9}, {"mm", 30}, {"ss", 0}}},
           {"X-NEXIL-DUE-COMPONENTS:y=2025 m=3\r\n",
            "dueDate",
            {{"hasTime", false}, {"y", 2025}, {"m", 3}}},
       }) {
    Json got = fields(parse(calendar(c.lines)).reminder);
    EXPECT_EQ(got[c.key], c.expected) << c.lines;
  }
  // A VTODO with nothing but a UID is still a task, and that UID also shows as the reminder's
  // externalId.
  EXPECT_EQ(parse(calendar("")).uid, "task-1@example.org");
  EXPECT_EQ(fields(parse(calendar("")).reminder)["externalId"], "task-1@example.org");
}

TEST(IcalTask, ReadsRecurrenceRules) {
  struct Case {
    std::string rrule;
    Json expected;
  };
  // Weekdays count from Sunday as 1, so MO is 2, WE is 4 and FR is 6. A firstDayOfTheWeek of 0
  // means the rule has no WKST, and a weekNumber of 0 means the day has no ordinal; -1FR gives day
  // 6 with weekNumber -1. A missing INTERVAL reads as 1, and HOURLY becomes "unknown" instead of
  // failing the file.
  for (const Case& c : std::vector<Case>{
           {"FREQ=WEEKLY;INTERVAL=2;BYDAY=MO,WE",
            {{"frequency", "weekly"},
             {"interval", 2},
             {"firstDayOfTheWeek", 0},
             {"daysOfTheWeek",
              {{{"day", 2}, {"weekNumber", 0}}, {{"day", 4}, {"weekNumber", 0}}}}}},
           {"FREQ=MONTHLY;BYDAY=-1FR;COUNT=10;WKST=SU",
            {{"frequency", "monthly"},
             {"interval", 1},
             {"firstDayOfTheWeek", 1},
             {"daysOfTheWeek", {{{"day", 6}, {"weekNumber", -1}}}},
             {"end", {{"occurrenceCount", 10}}}}},
           {"FREQ=YEARLY;BYMONTH=1,12;BYMONTHDAY=-1;BYWEEKNO=3;BYYEARDAY=100;BYSETPOS=-1;WKST=MO;"
            "UNTIL=20260101T000000Z",
            {{"frequency", "yearly"},
             {"interval", 1},
             {"firstDayOfTheWeek", 2},
             {"monthsOfTheYear", {1, 12}},
             {"daysOfTheMonth", {-1}},
             {"weeksOfTheYear", {3}},
             {"daysOfTheYear", {100}},
             {"setPositions", {-1}},
             {"end", {{"endDate", "2026-01-01T00:00:00.000Z"}}}}},
           {"FREQ=HOURLY", {{"frequency", "unknown"}, {"interval", 1}, {"firstDayOfTheWeek", 0}}},
       }) {
    // The added daily rule checks that only the first RRULE is described, while the count reports
    // both.
    Json got = fields(parse(calendar("RRULE:" + c.rrule + "\r\nRRULE:FREQ=DAILY\r\n")).reminder);
    EXPECT_EQ(got["recurrence"], c.expected) << c.rrule;
    EXPECT_EQ(got["recurrenceRuleCount"], 2);
  }
}

TEST(IcalTask, ReadsAlarmsWithLocations) {
  Json got = fields(
      parse(
          calendar("BEGIN:VALARM\r\nACTION:DISPLAY\r\nTRIGGER:-PT15M\r\nEND:VALARM\r\n"
                   "BEGIN:VALARM\r\nACTION:DISPLAY\r\nTRIGGER;VALUE=DATE-TIME:"
                   "20250101T080000Z\r\nEND:VALARM\r\n"
                   "BEGIN:VALARM\r\nACTION:DISPLAY\r\nTRIGGER;VALUE=DATE-TIME:19760401T005545Z\r\n"
                   "X-APPLE-STRUCTURED-LOCATION;VALUE=URI;X-APPLE-RADIUS=150;X-TITLE=Office:geo:52."
                   "52\\,13.405\r\n"
                   "X-APPLE-PROXIMITY:DEPART\r\nEND:VALARM\r\n"))
          .reminder);
  EXPECT_EQ(got["hasAlarms"], true);
  // ASSERT rather than EXPECT, because the lines below index into the three alarms.
  ASSERT_EQ(got["alarms"].size(), 3u);
  // Offsets are in seconds: -PT15M is -15 * 60 = -900.
  EXPECT_EQ(got["alarms"][0], Json::parse(R"({"absoluteDate":null,"relativeOffset":-900,
    "proximity":"none","location":null})"));
  EXPECT_EQ(got["alarms"][1]["absoluteDate"], "2025-01-01T08:00:00.000Z");
  EXPECT_EQ(got["alarms"][2]["proximity"], "leave");
  // The escaped comma in the geo value separates latitude from longitude; title and radius come
  // from the property's parameters.
  EXPECT_EQ(got["alarms"][2]["location"], Json::parse(R"({"title":"Office","radius":150,
    "latitude":52.52,"longitude":13.405})"));
}

TEST(IcalTask, SkipsWhatIsNotOneTask) {
  for (const std::string& text :
       {std::string(""), std::string("BEGIN:VCALENDAR\r\nVERSION:2.0\r\n"),
        std::string("garbage \x01\x02"),
        std::string("BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nUID:e\r\n"
                    "END:VEVENT\r\nEND:VCALENDAR\r\n"),
        calendar("", "BEGIN:VTODO\r\nUID:other\r\nEND:VTODO\r\n"),
        calendar("RECURRENCE-ID:20250101T000000Z\r\n",
                 "BEGIN:VTODO\r\nUID:task-1@example.org\r\nRRULE:FREQ=DAILY\r\nEND:VTODO\r\n")}) {
    // Only the kind of result is checked, not the wording of the reason, so messages can change
    // freely.
    EXPECT_TRUE(std::holds_alternative<std::string>(parseTaskFile(text))) << text;
  }
}

TEST(IcalTask, NewFilesReadBackTheSame) {
  Reminder r;
  // The semicolon, the comma and the line break in the notes have to be escaped in iCalendar text
  // and restored on reading.
  r.title = "Milk; eggs, butter";
  r.notes = "line one\nline two";
  r.url = "https://example.org/a?b=c";
  r.priority = 5;
  r.isCompleted = true;
  r.completionDate = at("2025-02-03T04:05:06Z");
  // The first four are shapes a DUE can hold: a date, a time without a zone, a UTC time and a
  // zoned time. The other four have no iCalendar form, since a DATE needs year, month and day and
  // takes no TZID, yet they must come back unchanged too.
  for (const DateComponents& due : std::vector<DateComponents>{
           {.year = 2025, .month = 3, .day = 7},
           {.year = 2025, .month = 3, .day = 7, .hour = 9, .minute = 30, .second = 0},
           {.year = 2025,
           .month = 3,
           .day = 7,
           .hour = 9,
           .minute = 30,
           .second = 0,
           .timeZone = "UTC"},
           {.year = 2025,
           .month = 3,
           .day = 7,
           .hour = 9,
           .minute = 30,
           .second = 5,
           .timeZone = "America/New_York"},
           {.year = 2025, .month = 3},                          // no day
           {.year = 2025, .month = 3, .day = 7, .minute = 30},  // a minute without an hour
           {.month = 2, .day = 29},
           {.year = 2025, .month = 3, .day = 7, .timeZone = "Europe/Berlin"},  // a zone on a date
       }) {
    r.dueDate = due;
    r.startDate = due;
    std::string text = newTaskText(r, "new-uid", at("2025-03-01T10:00:00.250Z")).value();
    ParsedTask back = parse(text);
    EXPECT_EQ(back.uid, "new-uid");
    EXPECT_EQ(back.reminder.dueDate, due) << text;
    EXPECT_EQ(back.reminder.startDate, due) << text;
    EXPECT_EQ(back.reminder.title, r.title);
    EXPECT_EQ(back.reminder.notes, r.notes);
    EXPECT_EQ(back.reminder.url, r.url);
    EXPECT_EQ(back.reminder.priority, 5);
    EXPECT_TRUE(back.reminder.isCompleted);
    EXPECT_EQ(back.reminder.completionDate, r.completionDate);
    // The reminder sets no creation date, so `now` is used, and its 250 ms are lost because
    // iCalendar times hold whole seconds.
    EXPECT_EQ(back.reminder.creationDate, at("2025-03-01T10:00:00Z"));
    // Only a clock time in a named zone needs a VTIMEZONE; UTC and the date with a zone are left
    // out. Just one case passes this condition, which is why the zone name below is fixed: another
    // zoned time in the list would need its own.
    if (due.timeZone && *due.timeZone != "UTC" && due.hour) {
      EXPECT_NE(text.find("BEGIN:VTIMEZONE"), std::string::npos);
      EXPECT_NE(text.find("TZID:America/New_York"), std::string::npos);
    }
  }
}

TEST(IcalTask, AnUpdateKeepsEveryOtherLineByteForByte) {
  // The fixture gathers lines that a rewrite would easily alter: a folded SUMMARY, where the first
  // space of the second line marks the fold and the next is text, a PRIORITY that is not a number,
  // unknown components, and an alarm and a location whose SUMMARY and UID share names with the
  // task's own.
  const std::string original =
      "BEGIN:VCALENDAR\nVERSION:2.0\nPRODID:-//other tool//EN\n"
      "BEGIN:VTODO\nUID:keep-me\nSUMMARY;LANGUAGE=de:Milch kaufen und noch viel mehr\n  ganz "
      "lange\n"
      "X-OTHER-TOOL;X-PARAM=1:value\\, kept\nSEQUENCE:4\nPRIORITY:high\nDTSTAMP:20200101T000000Z\n"
      "LAST-MODIFIED:20200101T000000Z\nRRULE:FREQ=WEEKLY\n"
      "BEGIN:VALARM\nACTION:DISPLAY\nTRIGGER:-PT5M\nSUMMARY:alarm text\nEND:VALARM\n"
      "BEGIN:VLOCATION\nUID:loc\nNAME:Office\nEND:VLOCATION\n"
      "END:VTODO\n"
      "BEGIN:X-CUSTOM\nX-DATA:anything\nEND:X-CUSTOM\n"
      "END:VCALENDAR\n";
  ParsedTask before = parse(original);
  Reminder after = before.reminder;
  // The notes are the only difference between `before` and `after`, so no other field may be
  // rewritten.
  after.notes = "new notes";
  std::string updated =
      updatedTaskText(original, before, after, at("2025-03-01T10:00:00Z")).value();

  EXPECT_EQ(updated.find('\r'), std::string::npos);  // the file's own line endings
  // The strings include their line ends and whole nested blocks, so refolding a line or reordering
  // a block fails as well.
  for (const char* kept :
       {"SUMMARY;LANGUAGE=de:Milch kaufen und noch viel mehr\n  ganz lange\n",
        "X-OTHER-TOOL;X-PARAM=1:value\\, kept\n", "PRIORITY:high\n", "RRULE:FREQ=WEEKLY\n",
        "BEGIN:VALARM\nACTION:DISPLAY\nTRIGGER:-PT5M\nSUMMARY:alarm text\nEND:VALARM\n",
        "BEGIN:VLOCATION\nUID:loc\nNAME:Office\nEND:VLOCATION\n",
        "BEGIN:X-CUSTOM\nX-DATA:anything\nEND:X-CUSTOM\n"}) {
    EXPECT_NE(updated.find(kept), std::string::npos) << kept << "\n---\n" << updated;
  }
  ParsedTask back = parse(updated);
  EXPECT_EQ(back.reminder.notes, "new notes");
  // A write adds one to SEQUENCE, here 4 to 5, and replaces the old stamps with `now`.
  EXPECT_EQ(back.sequence, 5);
  EXPECT_EQ(updated.find("DTSTAMP:20200101T000000Z"), std::string::npos);
  EXPECT_NE(updated.find("LAST-MODIFIED:20250301T100000Z"), std::string::npos);
  EXPECT_EQ(back.reminder.title, before.reminder.title);
}

TEST(IcalTask, AFileLibicalReadsDifferentlyFromItsLinesIsNotRewritten) {
  // Found by fuzzing: libical ends the VTODO at the first END line, whatever
  // its name, so new lines placed before END:VTODO would fall outside it.
  const std::string odd =
      "BEGIN:VCALENDAR\nBEGIN:VTODO\nUID:x\nSUMMARY;LANGUA\nEND:VCALENALARM\r\nEND:VTODO\r\n"
      "EDAR\n";
  // This text does parse as a task, so the refusal below comes from the update and not from
  // reading.
  ParsedTask before = parse(odd);
  Reminder after = before.reminder;
  after.title = "changed";
  EXPECT_EQ(updatedTaskText(odd, before, after, at("2025-03-01T10:00:00Z")), std::nullopt);
}

}  // namespace
}  // namespace tasklist
