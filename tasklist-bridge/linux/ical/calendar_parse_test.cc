/*
 * Checks that parseCalendarText builds the same components as libical's icalparser_parse_string
 * while leaving standard error empty. Each sample goes through both parsers with file descriptor 2
 * pointed at a temporary file, and the results are compared as serialised text. The expected value
 * comes from the linked libical, so none is spelled out here. A second test calls the line
 * predicates directly.
 */
#include "tasklist-bridge/linux/ical/calendar_parse.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace tasklist {
namespace {

const std::string CALENDAR =
    "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VTODO\r\nUID:a\r\nSUMMARY:Call\r\n"
    " END:VTODO\r\nEND:VTODO\r\nEND:VCALENDAR\r\n";

// What is written to file descriptor 2 while it lives.
class CapturedStandardError {
 public:
  // Descriptor 2 must be copied before dup2 points it at the temporary file, or the destructor
  // could not restore it.
  CapturedStandardError() : file_(tmpfile()), saved_(dup(STDERR_FILENO)) {
    EXPECT_TRUE(file_ && saved_ >= 0);
    EXPECT_GE(dup2(fileno(file_), STDERR_FILENO), 0);
  }
  ~CapturedStandardError() {
    EXPECT_GE(dup2(saved_, STDERR_FILENO), 0);
    close(saved_);
    fclose(file_);
  }
  std::string text() {
    fflush(stderr);
    std::string all;
    // The duplicated descriptors share one offset, so this also moves where stderr writes next;
    // reading to the end puts it back.
    rewind(file_);
    for (int c; (c = fgetc(file_)) != EOF;) all.push_back(static_cast<char>(c));
    return all;
  }

 private:
  FILE* file_;
  int saved_;
};

std::string serialised(icalcomponent* component) {
  if (!component) return "(nothing)";
  char* text = icalcomponent_as_ical_string_r(component);
  std::string copy = text ? text : "(no text)";
  free(text);  // NOLINT(cppcoreguidelines-no-malloc): libical's own allocation
  return copy;
}

TEST(CalendarParse, GivesLibicalsComponentsWithoutItsWarningOnEndsThatCloseNothing) {
  // As a std::string the NUL survives concatenation, where a literal would end at it.
  const std::string nul(1, '\0');
  // In the last case BEGIN makes the depth 1, END:VTODO brings it to 0 whatever its name, and
  // END:X is then withheld from libical.
  const struct {
    const char* what;
    std::string text;
  } cases[] = {
      {"a well-formed file, a folded line that reads END", CALENDAR},
      {"an END first", "END:VTODO\r\n" + CALENDAR},
      {"an END after the calendar, with no line ending", CALENDAR + "END:VCALENDAR"},
      {"parameters, lower case, white space before the colon",
       "end;x-a=1:vtodo\r\nEND \v:VTODO\r\n" + CALENDAR},
      {"an END folded inside its name", "EN\r\n\tD:VTODO\r\n" + CALENDAR},
      {"line feeds alone", "END:VTODO\nBEGIN:VCALENDAR\nBEGIN:VTODO\nEND:VTODO\nEND:VCALENDAR\n"},
      {"two calendars with an END between", CALENDAR + "END:VTODO\r\n" + CALENDAR},
      {"an END after a NUL", CALENDAR + "X-A:1" + nul + "\r\nEND:VTODO\r\n"},
      {"a byte order mark",
       "\xEF\xBB\xBF"
       "END:VTODO\r\n" +
           CALENDAR},
      {"carriage returns alone after the last line feed",
       CALENDAR + "END:VTODO\rX-A:1\r" + CALENDAR.substr(0, 15) + "\rEND:VCALENDAR\r"},
      {"names that only begin with END", "ENDING:x\r\nEND\r\n" + CALENDAR},
      {"an END inside an unclosed calendar", "BEGIN:VCALENDAR\r\nEND:VTODO\r\nEND:X\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string libicals;
    {
      // Keeps libical's own warnings out of the second capture, which must stay empty.
      CapturedStandardError ignored;
      Component alone(icalparser_parse_string(c.text.c_str()));
      libicals = serialised(alone.get());
    }
    CapturedStandardError captured;
    Component ours = parseCalendarText(c.text);
    EXPECT_EQ(serialised(ours.get()), libicals);
    EXPECT_EQ(captured.text(), "");
  }
}

TEST(CalendarParse, BeginAndEndLinesAreJudgedAsLibicalJudgesThem) {
  EXPECT_TRUE(isEndLine("END:VTODO"));
  EXPECT_TRUE(isEndLine("end;X=1:vtodo"));
  EXPECT_TRUE(isEndLine("End \t\v:"));
  // The first three letters match, but the 'I' after them is neither white space, ':' nor ';'.
  EXPECT_FALSE(isEndLine("ENDING:x"));
  EXPECT_FALSE(isEndLine("END"));
  EXPECT_FALSE(isEndLine(" END:VTODO"));
  EXPECT_TRUE(isBeginLine("BEGIN:VTODO"));
  EXPECT_FALSE(isBeginLine("BEGINS:VTODO"));
}

}  // namespace
}  // namespace tasklist
