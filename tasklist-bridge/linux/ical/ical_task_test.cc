/*
 * Builds task files as strings, runs them through the parser and the writers, and compares what
 * comes back. Reading tests wrap a few VTODO lines with calendar(), read them with parse() and
 * look at the reminder or its JSON form from fields(). Writing tests go round: a Reminder becomes
 * text, the text is parsed again, and the result must equal what was sent. Update tests need a
 * ParsedTask taken from the very text they patch, since the writer works out the changes between
 * that reading and the new reminder. The last test stands apart: it feeds a sequence of texts and
 * stamps to one TextStamps object.
 */
#include "tasklist-bridge/linux/ical/ical_task.h"

#include <gtest/gtest.h>
#include <libical/ical.h>

#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "tasklist-bridge/linux/ical/ical_component.h"
#include "tasklist-bridge/linux/ical/ical_patch.h"
#include "tasklist-bridge/linux/ical/task_writes.h"
#include "tasklist-bridge/recurrence_encoding.h"
#include "tasklist-bridge/reminder_encoding.h"
#include "tasklist-bridge/testing/strict_ical.h"
#include "tasklist-bridge/testing/timestamps.h"

namespace tasklist {
namespace {

std::string calendar(const std::string& todoLines, const std::string& extra = "") {
  return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//test//EN\r\n" + extra +
         "BEGIN:VTODO\r\nUID:task-1@example.org\r\n" + todoLines + "END:VTODO\r\nEND:VCALENDAR\r\n";
}

// For texts that must parse. On a refusal it records the reason together with the text, and then
// std::get throws std::bad_variant_access, so the test stops there instead of going on with an
// empty task.
ParsedTask parse(const std::string& text) {
  auto parsed = parseTaskFile(text);
  if (auto* why = std::get_if<std::string>(&parsed)) ADD_FAILURE() << *why << "\n" << text;
  return std::get<ParsedTask>(parsed);
}

// The reminder's JSON form, without the keys the store fills in itself.
Json fields(const Reminder& r) {
  // Going through the encoder means that the expectations name the keys of the JSON form, so these
  // tests also notice a change in reminder_encoding and not just one in the parser.
  Json json = Json::parse(encodeReminder(r));
  for (const char* key : {"id", "calendarId", "lastModified"}) json.erase(key);
  return json;
}

// Each case puts its lines into an otherwise bare task and compares a single JSON key, so a
// failure points at one property. The other keys are not looked at.
TEST(IcalTask, ReadsTheTaskProperties) {
  struct Case {
    std::string lines;
    std::string key;
    Json expected;
  };
  // A date without a time gives hasTime false and no hour keys. A time without a zone has no
  // timeZone key, while a trailing Z gives "UTC". A TZID with a vendor's prefix is reduced to its
  // IANA name, and one that names no zone, with no VTIMEZONE to explain it, leaves the time
  // without a zone. The last case has no DUE at all: a year and month alone cannot be told by a
  // DUE, so our own property is taken by itself.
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
  // The UID is given twice on purpose: in ParsedTask for the writers and as the reminder's
  // externalId for clients. A task with no other property must still parse.
  EXPECT_EQ(parse(calendar("")).uid, "task-1@example.org");
  EXPECT_EQ(fields(parse(calendar("")).reminder)["externalId"], "task-1@example.org");
}

// Days count from Sunday as 1, so MO is 2 and FR is 6. weekNumber is the number in front of the
// day: -1FR is the last Friday, and a plain MO has 0. firstDayOfTheWeek is 0 when the rule has no
// WKST, even though libical itself reports Monday then, which is why WKST=MO has its own case
// expecting 2.
TEST(IcalTask, ReadsRecurrenceRules) {
  struct Case {
    std::string rrule;
    Json expected;
  };
  // An hourly rule has no frequency of its own in the reminder and is encoded as "unknown", yet it
  // still counts as a rule. In the folded case the number 20 is split as "2", line break, space,
  // "0"; joining the lines without dropping exactly one space would give a wrong last day.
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
           // libical 3 leaves the text of an RSCALE for the caller to free.
           {"FREQ=YEARLY;RSCALE=GREGORIAN;BYMONTH=2",
            {{"frequency", "yearly"},
             {"interval", 1},
             {"firstDayOfTheWeek", 0},
             {"monthsOfTheYear", {2}}}},
           // Longer than 75 octets, so folded as RFC 5545 asks, inside a number.
           {"FREQ=MONTHLY;BYMONTHDAY=1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,2\r\n "
            "0;WKST=TU",
            {{"frequency", "monthly"},
             {"interval", 1},
             {"firstDayOfTheWeek", 3},
             {"daysOfTheMonth",
              {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20}}}},
       }) {
    // Every case gets a second, daily rule. "recurrence" must stay the first one in file order,
    // and the count must include both, so a reader that stops after one rule or takes the last one
    // fails here.
    Json got = fields(parse(calendar("RRULE:" + c.rrule + "\r\nRRULE:FREQ=DAILY\r\n")).reminder);
    EXPECT_EQ(got["recurrence"], c.expected) << c.rrule;
    EXPECT_EQ(got["recurrenceRuleCount"], 2);
  }
}

// Covers the three forms of alarm: an offset, a moment, and a place. The task has neither DTSTART
// nor DUE, so no shift between them is added and -PT15M stays at -900 seconds.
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
  // Asserted and not just expected, because the lines below index into the array.
  ASSERT_EQ(got["alarms"].size(), 3u);
  // The whole object is compared, so this also pins the defaults of a plain alarm: no absolute
  // date, proximity "none" and no location.
  EXPECT_EQ(got["alarms"][0], Json::parse(R"({"absoluteDate":null,"relativeOffset":-900,
    "proximity":"none","location":null})"));
  EXPECT_EQ(got["alarms"][1]["absoluteDate"], "2025-01-01T08:00:00.000Z");
  EXPECT_EQ(got["alarms"][2]["proximity"], "leave");
  // The file holds the comma of the geo URI as "\,". The backslash has to go before the numbers
  // are read: with it in place the latitude would end at a backslash instead of a comma and the
  // coordinate would be dropped.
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
        calendar("RECURRENCE-ID:20250101T000000Z\r\n")}) {
    // Any reason will do: the test asks only that a string comes back and not a task, so the
    // wording of the messages can change freely.
    EXPECT_TRUE(std::holds_alternative<std::string>(parseTaskFile(text))) << text;
  }
}

// Text fields are chosen for their escaping: a semicolon and a comma in the title, a line break in
// the notes, and a URL, which is not a TEXT value and is read by another getter than those two.
TEST(IcalTask, NewFilesReadBackTheSame) {
  Reminder r;
  r.title = "Milk; eggs, butter";
  r.notes = "line one\nline two";
  r.url = "https://example.org/a?b=c";
  r.priority = 5;
  r.isCompleted = true;
  r.completionDate = at("2025-02-03T04:05:06Z");
  // The first four records fit a standard DUE. The others do not: a missing day, a minute without
  // an hour, a date without a year, or a zone on an all-day date have no iCalendar form, so they
  // come back whole only through our own X- property.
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
    // Start and due get the same record, so both are of one kind and neither lies before the
    // other. DTSTART and DUE are thereby checked with each shape.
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
    // The reminder has no creationDate, so the time of writing stands in for it. It was passed
    // with 250 milliseconds, and iCalendar times hold whole seconds, so it reads back as 10:00:00
    // exactly.
    EXPECT_EQ(back.reminder.creationDate, at("2025-03-01T10:00:00Z"));
    // Of the records above only the one in New York has both a zone other than UTC and an hour,
    // hence the fixed name below. The Berlin record is a date without a time and is left out by
    // the test for the hour.
    if (due.timeZone && *due.timeZone != "UTC" && due.hour) {
      EXPECT_NE(text.find("BEGIN:VTIMEZONE"), std::string::npos);
      EXPECT_NE(text.find("TZID:America/New_York"), std::string::npos);
    }
  }
}

// The original is full of things a rewrite could disturb: a folded line, an unknown parameter and
// property, a PRIORITY that is no number, components libical does not know, and a SUMMARY and a
// UID nested in inner components, which must not be mistaken for the task's own.
TEST(IcalTask, AnUpdateKeepsEveryOtherLineByteForByte) {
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
  // The only change, and one for which the file has no line yet: the VTODO has no DESCRIPTION, so
  // the writer must add one inside the VTODO rather than replace one.
  after.notes = "new notes";
  std::string updated =
      updatedTaskText(original, before, after, at("2025-03-01T10:00:00Z")).value();

  EXPECT_EQ(updated.find('\r'), std::string::npos);  // the file's own line endings
  for (const char* kept :
       {"SUMMARY;LANGUAGE=de:Milch kaufen und noch viel mehr\n  ganz lange\n",
        "X-OTHER-TOOL;X-PARAM=1:value\\, kept\n", "PRIORITY:high\n", "RRULE:FREQ=WEEKLY\n",
        "BEGIN:VALARM\nACTION:DISPLAY\nTRIGGER:-PT5M\nSUMMARY:alarm text\nEND:VALARM\n",
        "BEGIN:VLOCATION\nUID:loc\nNAME:Office\nEND:VLOCATION\n",
        "BEGIN:X-CUSTOM\nX-DATA:anything\nEND:X-CUSTOM\n"}) {
    // Each entry is searched for with its line endings, so a line that was folded anew or a
    // component whose lines were reordered counts as lost.
    EXPECT_NE(updated.find(kept), std::string::npos) << kept << "\n---\n" << updated;
  }
  ParsedTask back = parse(updated);
  EXPECT_EQ(back.reminder.notes, "new notes");
  // The file says SEQUENCE:4 and a write counts it up by one. DTSTAMP and LAST-MODIFIED are moved
  // to the time of the write as well; these are the lines an update touches besides the changed
  // field.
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
  // Reading such a file still works, and parse() would fail the test if it did not. It is only the
  // write that is refused, which callers see as nullopt.
  ParsedTask before = parse(odd);
  Reminder after = before.reminder;
  after.title = "changed";
  EXPECT_EQ(updatedTaskText(odd, before, after, at("2025-03-01T10:00:00Z")), std::nullopt);
}

// A CalDAV server sends a recurring task with occurrences changed on their
// own as one file: the master is the task, and such a file is not rewritten.
TEST(IcalTask, ARecurringTaskWithChangedOccurrencesIsItsMaster) {
  // The changed occurrence comes before the master in the text. The master is found by its lack of
  // a RECURRENCE-ID and not by its place, and its position is then used to pick its own lines,
  // from which the RRULE is read.
  const std::string text =
      calendar("SUMMARY:Water the plants\r\nRRULE:FREQ=DAILY\r\n",
               "BEGIN:VTODO\r\nUID:task-1@example.org\r\nRECURRENCE-ID:20250102T000000Z\r\n"
               "SUMMARY:Moved once\r\nEND:VTODO\r\n");
  ParsedTask task = parse(text);
  EXPECT_EQ(task.reminder.title, "Water the plants");
  EXPECT_TRUE(task.overriddenOccurrences);
  ASSERT_TRUE(task.reminder.recurrenceRules);
  Reminder changed = task.reminder;
  changed.title = "Changed";
  // Even a new title, which has nothing to do with the recurrence, is refused for a file with
  // changed occurrences.
  EXPECT_EQ(updatedTaskText(text, task, changed, at("2025-03-01T10:00:00Z")), std::nullopt);
}

// Every VTIMEZONE written starts its observances at a DATE-TIME, as RFC 5545
// requires and CalDAV servers check.
TEST(IcalTask, WrittenTimeZonesAreValidForEveryZone) {
  // The zones differ in what their VTIMEZONE has to say: a yearly change of the clock, none at
  // all, an offset of five and a half hours, a change of only half an hour (Lord Howe), and a
  // fixed offset whose name has the opposite sign of its meaning (Etc/GMT+5 is behind UTC).
  for (const char* zone : {"Europe/Berlin", "Asia/Tokyo", "Asia/Kolkata", "Australia/Lord_Howe",
                           "Etc/GMT+5", "America/New_York", "America/Sao_Paulo"}) {
    Reminder r;
    r.dueDate = DateComponents{
        .year = 2025, .month = 7, .day = 1, .hour = 9, .minute = 0, .second = 0, .timeZone = zone};
    std::string text = newTaskText(r, "z", at("2025-03-01T10:00:00Z")).value();
    // Parsed with libical directly, as ParsedTask does not expose the VTIMEZONE. The component
    // owns the whole tree; `vtz` and the properties below are pointers into it and must not
    // outlive it.
    Component calendarComponent(icalparser_parse_string(text.c_str()));
    ASSERT_TRUE(calendarComponent) << zone;
    icalcomponent* vtz =
        icalcomponent_get_first_component(calendarComponent.get(), ICAL_VTIMEZONE_COMPONENT);
    ASSERT_TRUE(vtz) << zone;
    icalproperty* tzid = icalcomponent_get_first_property(vtz, ICAL_TZID_PROPERTY);
    ASSERT_TRUE(tzid) << zone;
    EXPECT_EQ(std::string(icalproperty_get_tzid(tzid)), zone);
    int observances = 0;
    // Goes over whatever the VTIMEZONE holds, STANDARD and DAYLIGHT alike, as a zone without
    // summer time may have only one of them.
    for (icalcomponent* o = icalcomponent_get_first_component(vtz, ICAL_ANY_COMPONENT); o;
         o = icalcomponent_get_next_component(vtz, ICAL_ANY_COMPONENT)) {
      ++observances;
      icalproperty* start = icalcomponent_get_first_property(o, ICAL_DTSTART_PROPERTY);
      ASSERT_TRUE(start) << zone;
      // DATE-TIME is the default type of DTSTART, so besides the value not being a date there must
      // be no VALUE parameter.
      EXPECT_FALSE(icaltime_is_date(icalproperty_get_dtstart(start))) << zone << "\n" << text;
      EXPECT_EQ(icalproperty_get_first_parameter(start, ICAL_VALUE_PARAMETER), nullptr) << zone;
    }
    // Without this a VTIMEZONE with no observance would pass, as the loop would have checked
    // nothing.
    EXPECT_GT(observances, 0) << zone;
    EXPECT_EQ(parse(text).reminder.dueDate, r.dueDate) << zone;
  }
}

// The standard property is what every other tool reads and changes: our own
// refines it only while it still describes it.
TEST(IcalTask, OurOwnDatePropertyNeverOverridesAnotherToolsChange) {
  Reminder r;
  // A date without a time but with a zone: DUE;VALUE=DATE cannot carry the zone, so the writer has
  // to add its own property, which the rest of the test depends on.
  r.dueDate = DateComponents{.year = 2025, .month = 3, .day = 7, .timeZone = "Europe/Berlin"};
  const std::string ours = newTaskText(r, "x", at("2025-03-01T10:00:00Z")).value();
  ASSERT_NE(ours.find("X-NEXIL-DUE-COMPONENTS"), std::string::npos);
  EXPECT_EQ(parse(ours).reminder.dueDate, r.dueDate);

  // Plays the other tool: it edits the standard line and leaves our property as it was. `from`
  // must occur in the text, because std::string::replace throws std::out_of_range when find
  // returns npos.
  auto changed = [&](const std::string& from, const std::string& to) {
    std::string text = ours;
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  struct Case {
    std::string what, text;
    std::optional<DateComponents> expected;
  };
  // In all three cases our property still says 7 March in Berlin. It must lose to a DUE with a
  // time, to a DUE on 8 March, and to no DUE at all. In the last case the record is a complete
  // date, which a DUE could have told, so the missing DUE means that the date was removed.
  for (const Case& c : std::vector<Case>{
           {"a time set on the same day",
            changed("DUE;VALUE=DATE:20250307", "DUE:20250307T093000Z"),
            DateComponents{.year = 2025,
            .month = 3,
            .day = 7,
            .hour = 9,
            .minute = 30,
            .second = 0,
            .timeZone = "UTC"}},
           {"another day", changed("DUE;VALUE=DATE:20250307", "DUE;VALUE=DATE:20250308"),
            DateComponents{.year = 2025, .month = 3, .day = 8}},
           {"the due date removed", changed("DUE;VALUE=DATE:20250307\r\n", ""), std::nullopt},
       }) {
    ParsedTask task = parse(c.text);
    EXPECT_EQ(task.reminder.dueDate, c.expected) << c.what;
    // The next write drops what went stale.
    Reminder next = task.reminder;
    // The date is left alone and only the title changes. The stale property must go all the same,
    // which works because parsing noted its name in staleProperties; otherwise it could come back
    // to life if the DUE later matched it again.
    next.title = "touched";
    std::string written = updatedTaskText(c.text, task, next, at("2025-03-02T10:00:00Z")).value();
    EXPECT_EQ(written.find("X-NEXIL-DUE-COMPONENTS"), std::string::npos) << c.what;
    EXPECT_EQ(parse(written).reminder.dueDate, c.expected) << c.what;
  }
}

// A task that starts and lasts (DTSTART and DURATION, no DUE) is due at its
// start plus its duration; once the start moves or goes, that due date is
// written as a DUE, never left as a DURATION counting from nothing.
TEST(IcalTask, ATaskThatStartsAndLastsIsDueAtItsEnd) {
  // 1 March 09:00 plus two days and one hour is 3 March 10:00, kept in the start's zone and not
  // turned into UTC.
  const std::string text =
      calendar("DTSTART;TZID=Europe/Berlin:20250301T090000\r\nDURATION:P2DT1H\r\n");
  ParsedTask task = parse(text);
  const DateComponents end{.year = 2025,
                           .month = 3,
                           .day = 3,
                           .hour = 10,
                           .minute = 0,
                           .second = 0,
                           .timeZone = "Europe/Berlin"};
  EXPECT_EQ(task.reminder.dueDate, end);

  // As long as neither start nor due changes, the DURATION line stays as it was and no DUE takes
  // its place.
  Reminder touched = task.reminder;
  touched.title = "touched";
  std::string kept = updatedTaskText(text, task, touched, at("2025-03-02T10:00:00Z")).value();
  EXPECT_NE(kept.find("DURATION:P2DT1H\r\n"), std::string::npos) << kept;

  // First the start is removed, then it is moved to 2 March 08:00. Had the DURATION stayed, the
  // moved task would be due on 4 March 09:00, although nobody changed its due date.
  for (const std::optional<DateComponents>& start :
       {std::optional<DateComponents>(), std::optional(DateComponents{.year = 2025,
                                         .month = 3,
                                         .day = 2,
                                         .hour = 8,
                                         .minute = 0,
                                         .second = 0,
                                         .timeZone = "Europe/Berlin"})}) {
    Reminder moved = task.reminder;
    moved.startDate = start;
    std::string written = updatedTaskText(text, task, moved, at("2025-03-02T10:00:00Z")).value();
    // DURATION has to disappear when DUE is written, as RFC 5545 does not allow both in one VTODO.
    EXPECT_EQ(written.find("DURATION"), std::string::npos) << written;
    EXPECT_NE(written.find("DUE;TZID=Europe/Berlin:20250303T100000\r\n"), std::string::npos)
        << written;
    EXPECT_EQ(parse(written).reminder.dueDate, end);
  }
}

// A start and a due of two kinds (one with a time, one without) are taken:
// the file holds the start in the due's kind, as RFC 5545 wants, and the
// start reads back as it was sent.
TEST(IcalTask, AStartAndADueOfTwoKindsAreWrittenValidAndReadBackAsSent) {
  // Both helpers fix the month to March 2025, so the cases differ just by day, time and zone. A
  // zone of nullopt makes a floating time.
  auto timed = [](int day, int hour, int minute, std::optional<std::string> zone) {
    return DateComponents{.year = 2025,
                          .month = 3,
                          .day = day,
                          .hour = hour,
                          .minute = minute,
                          .second = 0,
                          .timeZone = std::move(zone)};
  };
  auto allDay = [](int day) { return DateComponents{.year = 2025, .month = 3, .day = day}; };
  struct Case {
    const char* what;
    DateComponents start, due;
    const char* startLine;  // as the file holds it
  };
  // An all-day start is written as midnight in the due's zone, in UTC or floating; a timed start
  // is cut down to its date. The two cases on 7 March are the edge: start and due fall on one day
  // and must not be taken for a due before its start.
  for (const Case& c : std::vector<Case>{
           {"an all-day start, a due in a zone", allDay(1), timed(7, 9, 30, "Europe/Berlin"),
            "DTSTART;TZID=Europe/Berlin:20250301T000000\r\n"},
           {"an all-day start, a due in UTC on its day", allDay(7), timed(7, 9, 30, "UTC"),
            "DTSTART:20250307T000000Z\r\n"},
           {"an all-day start, a floating due", allDay(2), timed(7, 9, 30, std::nullopt),
            "DTSTART:20250302T000000\r\n"},
           {"a timed start, an all-day due on its day", timed(7, 15, 0, "UTC"), allDay(7),
            "DTSTART;VALUE=DATE:20250307\r\n"},
           {"a start in a zone, an all-day due", timed(1, 8, 0, "America/New_York"), allDay(7),
            "DTSTART;VALUE=DATE:20250301\r\n"},
       }) {
    SCOPED_TRACE(c.what);
    Reminder r;
    r.title = "Mixed";
    r.startDate = c.start;
    r.dueDate = c.due;
    std::string text;
    ASSERT_TRUE(newTaskWrite(r, "mixed", at("2025-02-01T10:00:00Z"), text).ok());
    EXPECT_NE(text.find(c.startLine), std::string::npos) << text;
    // The DTSTART line alone no longer tells the kind that was sent, so the original record has to
    // travel in our own property.
    EXPECT_NE(text.find("X-NEXIL-START-COMPONENTS:"), std::string::npos) << text;
    EXPECT_EQ(strictProblems(text), std::set<std::string>()) << text;
    ParsedTask task = parse(text);
    EXPECT_EQ(task.reminder.startDate, c.start);
    EXPECT_EQ(task.reminder.dueDate, c.due);

    // A due of the start's own kind writes the start as itself again.
    Reminder same = task.reminder;
    // The hour decides which kind the start is. The new due lies on the 9th, after each start of
    // the table, so the write cannot be refused for its order.
    same.dueDate = c.start.hour ? timed(9, 10, 0, c.start.timeZone) : allDay(9);
    std::string written;
    ASSERT_TRUE(
        changedTaskWrite(same, text, task, at("2025-02-02T10:00:00Z"), "The task", written).ok());
    EXPECT_EQ(written.find("X-NEXIL-START-COMPONENTS"), std::string::npos) << written;
    EXPECT_EQ(strictProblems(written), std::set<std::string>()) << written;
    EXPECT_EQ(parse(written).reminder.startDate, c.start);
  }

  // A due before the start stays refused: no valid file holds it.
  for (const auto& [start, due] : {std::pair{timed(8, 10, 0, "UTC"), allDay(7)},
                                   std::pair{allDay(8), timed(7, 23, 0, "UTC")}}) {
    Reminder r;
    r.startDate = start;
    r.dueDate = due;
    std::string text;
    Status s = newTaskWrite(r, "before", at("2025-02-01T10:00:00Z"), text);
    EXPECT_EQ(s.code(), Status::Code::invalid);
    EXPECT_EQ(s.message(), "dueDate must not be before startDate");
  }

  // Another tool that moves the start off the day's first moment has the last word.
  Reminder r;
  // Sent as an all-day start, which the file holds as midnight UTC because the due is in UTC.
  r.startDate = allDay(1);
  r.dueDate = timed(7, 9, 30, "UTC");
  std::string text;
  ASSERT_TRUE(newTaskWrite(r, "moved", at("2025-02-01T10:00:00Z"), text).ok());
  const std::string from = "DTSTART:20250301T000000Z", to = "DTSTART:20250301T100000Z";
  ASSERT_NE(text.find(from), std::string::npos) << text;
  text.replace(text.find(from), from.size(), to);
  // With the time at 10:00 our property, an all-day 1 March, no longer describes the DTSTART. The
  // start is now a timed one, as the other tool set it.
  EXPECT_EQ(parse(text).reminder.startDate, timed(1, 10, 0, "UTC"));
}

// "ends\r" covers a carriage return with nothing after it, which has to become a line feed of its
// own, while the one in CR LF is dropped so that a single break does not turn into two.
TEST(IcalTask, LineBreaksOfAnyKindAreWrittenAndReadAsLineFeeds) {
  for (const auto& [sent, kept] :
       std::vector<std::pair<std::string, std::string>>{{"line 1\r\nline 2", "line 1\nline 2"},
                                                        {"a\rb", "a\nb"},
                                                        {"ends\r", "ends\n"},
                                                        {"plain\nbreak", "plain\nbreak"}}) {
    Reminder r;
    r.title = sent;
    r.notes = sent;
    auto text = newTaskText(r, "x", at("2025-03-01T10:00:00Z"));
    ASSERT_TRUE(text) << sent;
    ParsedTask task = parse(*text);
    EXPECT_EQ(task.reminder.notes, kept);
    EXPECT_EQ(task.reminder.title, kept);
    Reminder again = task.reminder;
    // The same rule on the path of an update. The writer compares its result with the reminder it
    // was given, so a CR LF there must not make the write look failed and return nullopt.
    again.notes = "x\r\ny";
    auto updated = updatedTaskText(*text, task, again, at("2025-03-02T10:00:00Z"));
    ASSERT_TRUE(updated) << sent;
    EXPECT_EQ(parse(*updated).reminder.notes, "x\ny");
  }
}

// Whatever libical makes of a rule, a task with one recurs: the write guard
// must hold for it.
TEST(IcalTask, ATaskWithAnyRuleOrRdateRecurs) {
  struct Case {
    std::string lines;
    Json expected;
  };
  // Parts that cannot be trusted are left out and the rest is kept: COUNT with UNTIL gives a
  // weekly rule without an end, INTERVAL=0 becomes 1, and BYDAY=XX leaves no days. INTERVAL=2
  // survives beside an unknown part. A rule without FREQ and an RDATE with no rule both give one
  // rule of unknown frequency.
  for (const Case& c : std::vector<Case>{
           {"RRULE:FREQ=WEEKLY;COUNT=3;UNTIL=20250101T000000Z\r\n",
            {{"frequency", "weekly"}, {"interval", 1}, {"firstDayOfTheWeek", 0}}},
           {"RRULE:FREQ=DAILY;INTERVAL=0\r\n",
            {{"frequency", "daily"}, {"interval", 1}, {"firstDayOfTheWeek", 0}}},
           {"RRULE:FREQ=MONTHLY;BYDAY=XX\r\n",
            {{"frequency", "monthly"}, {"interval", 1}, {"firstDayOfTheWeek", 0}}},
           {"RRULE:FREQ=YEARLY;INTERVAL=2;X-NAME=1\r\n",
            {{"frequency", "yearly"}, {"interval", 2}, {"firstDayOfTheWeek", 0}}},
           {"RRULE:GARBAGE\r\n",
            {{"frequency", "unknown"}, {"interval", 1}, {"firstDayOfTheWeek", 0}}},
           {"RDATE:20250101T090000Z,20250201T090000Z\r\n",
            {{"frequency", "unknown"}, {"interval", 1}, {"firstDayOfTheWeek", 0}}},
       }) {
    ParsedTask task = parse(calendar(c.lines));
    // A missing list would mean "does not recur". The assertion also guards the front() below.
    ASSERT_TRUE(task.reminder.recurrenceRules) << c.lines;
    EXPECT_EQ(Json::parse(encodeRecurrence(task.reminder.recurrenceRules->front())), c.expected)
        << c.lines;
  }
}

// TZIDs that are not IANA names, each with its VTIMEZONE in the file, as
// Outlook, old Thunderbird and others write them.
TEST(IcalTask, ZonesThatAreNotIanaNamesAreReadAsTheirFileSays) {
  // Gives the rules of Berlin under any name: +0100 in winter, +0200 from the last Sunday of March
  // to the last Sunday of October. The names differ between the cases, but the offsets do not.
  auto berlinAs = [](const std::string& tzid) {
    return "BEGIN:VTIMEZONE\r\nTZID:" + tzid +
           "\r\nBEGIN:STANDARD\r\nDTSTART:16011028T030000\r\n"
           "RRULE:FREQ=YEARLY;BYDAY=-1SU;BYMONTH=10\r\nTZOFFSETFROM:+0200\r\nTZOFFSETTO:+0100\r\n"
           "END:STANDARD\r\nBEGIN:DAYLIGHT\r\nDTSTART:16010325T020000\r\n"
           "RRULE:FREQ=YEARLY;BYDAY=-1SU;BYMONTH=3\r\nTZOFFSETFROM:+0100\r\nTZOFFSETTO:+0200\r\n"
           "END:DAYLIGHT\r\nEND:VTIMEZONE\r\n";
  };
  const DateComponents berlin{.year = 2025,
                              .month = 3,
                              .day = 7,
                              .hour = 9,
                              .minute = 30,
                              .second = 0,
                              .timeZone = "Europe/Berlin"};
  struct Case {
    std::string tzid;
    DateComponents due;
  };
  // The first two names lead to an IANA zone, so the local time and the zone's name are kept. For
  // the third only the VTIMEZONE helps: 09:30 at +0100 is 08:30 UTC.
  for (const Case& c : std::vector<Case>{
           {"W. Europe Standard Time", berlin},
           {"/mozilla.org/20050126_1/Europe/Berlin", berlin},
           // A name nobody knows: the instant its VTIMEZONE gives, in UTC.
           {"My Own Zone", DateComponents{.year = 2025,
                           .month = 3,
                           .day = 7,
                           .hour = 8,
                           .minute = 30,
                           .second = 0,
                           .timeZone = "UTC"}},
       }) {
    ParsedTask task = parse(calendar("DUE;TZID=" + c.tzid +
                                         ":20250307T093000\r\n"
                                         "CREATED;TZID=" +
                                         c.tzid + ":20250707T120000\r\n",
                                     berlinAs(c.tzid)));
    EXPECT_EQ(task.reminder.dueDate, c.due) << c.tzid;
    // CREATED is in July, so it needs the DAYLIGHT half: 12:00 at +0200 is 10:00 UTC, the same for
    // all three names. The due date in March needs the STANDARD half.
    EXPECT_EQ(task.reminder.creationDate, at("2025-07-07T10:00:00Z")) << c.tzid;
  }
}

// Debian 13 keeps the files of the old zone names (US/Eastern) in
// tzdata-legacy, which a machine may not have; the name still reads.
TEST(IcalTask, AnOldZoneNameReadsAsItsZone) {
  // There is no VTIMEZONE to fall back on, so the zone must be found by name alone. The name is
  // kept as the file has it and not replaced by America/New_York; noon in July at four hours
  // behind UTC is 16:00.
  ParsedTask task = parse(calendar(
      "DUE;TZID=US/Eastern:20250307T093000\r\nCREATED;TZID=US/Eastern:20250707T120000\r\n", ""));
  EXPECT_EQ(task.reminder.dueDate, (DateComponents{.year = 2025,
                                                   .month = 3,
                                                   .day = 7,
                                                   .hour = 9,
                                                   .minute = 30,
                                                   .second = 0,
                                                   .timeZone = "US/Eastern"}));
  EXPECT_EQ(task.reminder.creationDate, at("2025-07-07T16:00:00Z"));
}

// Written by a real Android client: libical drops the property, and says so.
TEST(IcalTask, WhatLibicalCannotReadIsNamed) {
  ParsedTask task = parse(calendar("DTSTART:20131009T170000T\r\n"));
  EXPECT_FALSE(task.reminder.startDate);
  // Exactly one entry, taken from the error property that libical leaves in place of the dropped
  // line. The same value without the trailing T, checked at the end, must leave none.
  ASSERT_EQ(task.unreadable.size(), 1u);
  EXPECT_NE(task.unreadable[0].find("DTSTART"), std::string::npos) << task.unreadable[0];
  EXPECT_TRUE(parse(calendar("DTSTART:20131009T170000\r\n")).unreadable.empty());
}

// A file that libical reads though it has a bare TZID line.
TEST(IcalTask, ABareTzidLineHarmsNothing) {
  const std::string text =
      calendar("SUMMARY:x\r\n", "BEGIN:VTIMEZONE\r\nTZID\r\nEND:VTIMEZONE\r\n");
  ParsedTask task = parse(text);
  Reminder after = task.reminder;
  // A due date in a named zone is the change that concerns the file's time zones, one of which has
  // no identifier here.
  after.dueDate = DateComponents{.year = 2025,
                                 .month = 3,
                                 .day = 7,
                                 .hour = 9,
                                 .minute = 0,
                                 .second = 0,
                                 .timeZone = "Europe/Berlin"};
  auto updated = updatedTaskText(text, task, after, at("2025-03-01T10:00:00Z"));
  ASSERT_TRUE(updated);
  EXPECT_EQ(parse(*updated).reminder.dueDate, after.dueDate);
}

TEST(IcalTask, ARecordWithNothingSetIsKept) {
  Reminder r;
  // A record that is present but empty is not the same as no due date. No DUE can express it, so
  // it must not collapse into nullopt on the way through the file.
  r.dueDate = DateComponents{};
  auto text = newTaskText(r, "x", at("2025-03-01T10:00:00Z"));
  ASSERT_TRUE(text);
  EXPECT_EQ(parse(*text).reminder.dueDate, DateComponents{});
}

// An alarm's offset is told from the due time; a trigger relates to the
// start unless it says RELATED=END.
TEST(IcalTask, AlarmOffsetsAreFromTheDueTime) {
  // The start is two hours before the due time, so an offset counted from the start is moved by
  // -7200 seconds to count from the due time.
  const std::string times = "DTSTART:20250307T080000Z\r\nDUE:20250307T100000Z\r\n";
  auto offsetOf = [&](const std::string& trigger) {
    ParsedTask task = parse(
        calendar(times + "BEGIN:VALARM\r\nACTION:DISPLAY\r\n" + trigger + "\r\nEND:VALARM\r\n"));
    return task.reminder.alarms->at(0).relativeOffset;
  };
  // From the due time the trigger stays at -900. The same -PT15M without RELATED counts from the
  // start and becomes -8100, and a trigger at the very start is -7200.
  EXPECT_EQ(offsetOf("TRIGGER;RELATED=END:-PT15M"), -900);
  EXPECT_EQ(offsetOf("TRIGGER:-PT15M"), -900 - 7200);
  EXPECT_EQ(offsetOf("TRIGGER;RELATED=START:PT0S"), -7200);
}

// A desktop store's stamps: whole seconds (EDS), or moved by a resource's
// bookkeeping while the task stays (Akonadi).
TEST(TextStamps, AChangedTextIsAlwaysStampedLater) {
  using std::chrono::milliseconds;
  using std::chrono::seconds;
  const Timestamp second{seconds(1'700'000'000)};
  // One object for all the calls below, and their order matters: each expected stamp depends on
  // the text and stamp remembered from the call before for the same reminder.
  TextStamps stamps;
  // With nothing remembered for "a", the store's own stamp is taken unchanged.
  EXPECT_EQ(stamps.stampFor("a", "v1", second), second);
  // Changed within the same second: later all the same.
  EXPECT_EQ(stamps.stampFor("a", "v2", second), second + milliseconds(1));
  // The same text keeps its stamp, even when the store's moves on.
  EXPECT_EQ(stamps.stampFor("a", "v2", second + seconds(5)), second + milliseconds(1));
  // A store's later stamp is taken for a new text.
  EXPECT_EQ(stamps.stampFor("a", "v3", second + seconds(9)), second + seconds(9));
  // Another reminder is stamped by its own history.
  EXPECT_EQ(stamps.stampFor("b", "v1", second), second);
}

}  // namespace
}  // namespace tasklist
