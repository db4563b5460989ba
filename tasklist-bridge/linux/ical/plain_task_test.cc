// The quicker reading of plain task files gives what libical's parser gives,
// for the files real programs write and for every way a file can leave the
// plain form; and the common forms are the ones it reads.
#include "tasklist-bridge/linux/ical/plain_task.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "tasklist-bridge/linux/ical/ical_dates.h"
#include "tasklist-bridge/linux/ical/ical_task.h"

namespace tasklist {
namespace {

std::string calendar(const std::string& todo, const std::string& before = "",
                     const std::string& eol = "\r\n") {
  std::string text = "BEGIN:VCALENDAR" + eol + "VERSION:2.0" + eol + "PRODID:-//test//EN" + eol +
                     before + "BEGIN:VTODO" + eol;
  std::istringstream lines(todo);
  for (std::string line; std::getline(lines, line);) text += line + eol;
  return text + "END:VTODO" + eol + "END:VCALENDAR" + eol;
}

void expectSameReading(const std::string& text) {
  EXPECT_EQ(parseTaskFile(text), parseTaskFileWithLibical(text)) << text;
}

const std::string BERLIN_ZONE =
    "BEGIN:VTIMEZONE\r\nTZID:Europe/Berlin\r\nBEGIN:STANDARD\r\nDTSTART:19701025T030000\r\n"
    "TZOFFSETFROM:+0200\r\nTZOFFSETTO:+0100\r\nRRULE:FREQ=YEARLY;BYMONTH=10;BYDAY=-1SU\r\n"
    "END:STANDARD\r\nEND:VTIMEZONE\r\n";

// Forms real programs write: each is read the quick way, and as libical reads it.
TEST(PlainTaskTest, CommonFormsAreReadQuicklyAndAsLibicalReadsThem) {
  const std::vector<std::string> plain = {
      calendar("UID:a@b\nSUMMARY:Task number 0\nDESCRIPTION:Some notes\\, to read\nPRIORITY:5\n"
               "DUE;TZID=Europe/Berlin:20250307T093000\nSTATUS:NEEDS-ACTION\n"
               "CREATED:20250101T000000Z\nLAST-MODIFIED:20250101T000000Z\n"
               "DTSTAMP:20250101T000000Z\nRRULE:FREQ=WEEKLY;BYDAY=MO,WE\n"),
      // todoman's, through python's icalendar
      calendar("CREATED:20250301T101010Z\nDTSTAMP:20250301T101010Z\n"
               "DUE;VALUE=DATE:20250307\nLAST-MODIFIED:20250301T101010Z\nPERCENT-COMPLETE:0\n"
               "PRIORITY:0\nSEQUENCE:1\nSTATUS:NEEDS-ACTION\nSUMMARY:Buy milk\n"
               "UID:4f4ebd8d6ee54d4f98a0c3c4e2a1b2c3@host\nCATEGORIES:home,errands\n",
               "", "\n"),
      // ours, with the zone it names and our own properties
      calendar(std::string("UID:ours\nSUMMARY:Call;them\\nback\nDTSTART;TZID=Europe/Berlin:"
                           "20250306T080000\nDUE;TZID=Europe/Berlin:20250307T093000\n") +
                   X_DUE +
                   ":2025-03-07T09:30:00 Europe/Berlin\nCOMPLETED:20250308T100000Z\n"
                   "STATUS:COMPLETED\nURL:https://example.org/a?b=c;d\nSEQUENCE:3\n",
               BERLIN_ZONE),
      // a folded description, and alarms of every kind of trigger
      calendar("UID:folded\nDESCRIPTION:a long line that a writer folds after seventy-five oct\n"
               " ets, and again \n\tafter a tab\nDTSTART:20250306T080000Z\nDUE:20250307T093000Z\n"
               "BEGIN:VALARM\nACTION:DISPLAY\nDESCRIPTION:Reminder\nTRIGGER:-PT15M\nEND:VALARM\n"
               "BEGIN:VALARM\nACTION:DISPLAY\nTRIGGER;RELATED=END:PT0S\nEND:VALARM\n"
               "BEGIN:VALARM\nACTION:AUDIO\nTRIGGER;VALUE=DATE-TIME:20250307T080000Z\n"
               "X-APPLE-PROXIMITY:ARRIVE\nEND:VALARM\n"),
      // a start and a duration, a floating time, a time in a zone of another system's name
      calendar("UID:lasts\nDTSTART:20250306T080000\nDURATION:PT1H30M\nCLASS:PUBLIC\n"
               "X-OTHER-TOOL:kept,as it is\nRELATED-TO:parent\nDESCRIPTION:ünïcödé\n"),
      calendar("UID:windows\nDUE;TZID=W. Europe Standard Time:20250307T093000\n"),
  };
  for (const auto& text : plain) {
    EXPECT_TRUE(readPlainTask(text)) << text;
    expectSameReading(text);
  }
}

// Files that stray from the plain form in every way a reading could differ
// (most are left to libical's parser).
TEST(PlainTaskTest, StrayFilesAreReadAsLibicalReadsThem) {
  const std::vector<std::string> other = {
      calendar("uid:lower case\nsummary:a\n"),
      calendar("UID:u\nSUMMARY;LANGUAGE=de:Milch\n"),
      calendar("UID:u\nDUE;TZID=\"Europe/Berlin\":20250307T093000\n"),
      calendar("UID:u\nDUE;TZID=GMT+05:30:20250307T093000\n"),
      calendar("UID:u\nDTSTART:20131009T170000T\n"),
      calendar("UID:u\nDTSTAMP:2025\n"),
      calendar("UID:u\nDTSTAMP:00000000T000000Z\nLAST-MODIFIED:20251340T250000Z\n"),
      calendar("UID:far\nCREATED:40500202T000000Z\nDUE;VALUE=DATE:30000101\n"),
      calendar("UID:u\nLAST-MODIFIED:20250101T000000X\nDTSTAMP:2025-01-01T00:00:00Z\n"),
      calendar("UID:u\nX-LIC-ERROR:made up\n"),
      calendar("UID:u\nSUMMARY: spaced \n"),
      calendar("UID:u\nSUMMARY:\n"),
      calendar("UID:u\nRDATE:20250307T093000Z\n"),
      calendar("UID:u\nRECURRENCE-ID:20250307T093000Z\n"),
      calendar("UID:u\nRRULE:FREQ=SOMETIMES\n"),
      calendar("UID:u\nPRIORITY:high\n"),
      calendar("UID:u\nDUE;VALUE=PERIOD:20250307T093000Z/PT1H\n"),
      calendar("UID:u\nGEO:52.5;13.4\n"),
      calendar("UID:u\nBEGIN:X-THING\nEND:X-THING\n"),
      calendar("SUMMARY:no uid\n"),
      calendar("UID:zone the system lacks\nDUE;TZID=Somewhere/Else:20250307T093000\n",
               "BEGIN:VTIMEZONE\r\nTZID:Somewhere/Else\r\nBEGIN:STANDARD\r\n"
               "DTSTART:19700101T000000\r\nTZOFFSETFROM:+0300\r\nTZOFFSETTO:+0300\r\n"
               "END:STANDARD\r\nEND:VTIMEZONE\r\n"),
      calendar("UID:u\nSUMMARY:a\n", "BEGIN:VEVENT\r\nUID:e\r\nEND:VEVENT\r\n"),
      calendar("UID:u\nSUMMARY:a\n") + "BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n",
      calendar("UID:u\nSUMMARY:a\n") + "\r\n",
      "\xEF\xBB\xBF" + calendar("UID:bom\n"),
      "BEGIN:VCALENDAR\rBEGIN:VTODO\rUID:cr\rEND:VTODO\rEND:VCALENDAR\r",
      [] {
        std::string text = calendar("UID:nul\nSUMMARY:ab\n");
        text[text.find(":ab") + 2] = '\0';
        return text;
      }(),
      "BEGIN:VCALENDAR\nBEGIN:VTODO\nUID:open\n",
      "BEGIN:VTODO\nUID:bare\nEND:VTODO\n",
  };
  for (const auto& text : other) {
    expectSameReading(text);
  }
}

TEST(PlainTaskTest, RealFilesAreReadAsLibicalReadsThem) {
  size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(NEXIL_REAL_FILES_DIR)) {
    if (entry.path().extension() != ".ics") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    SCOPED_TRACE(entry.path().filename().string());
    expectSameReading(text.str());
    ++files;
  }
  EXPECT_GT(files, 0U);
}

}  // namespace
}  // namespace tasklist
