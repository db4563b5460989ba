/*
 * Runs withoutUnmatchedEnds over a table of calendar texts and checks its result against libical
 * itself. Each text is parsed twice, once as given and once with the unmatched lines taken out,
 * and both parses must serialise alike. Standard error is redirected to a temporary file during
 * both, and the second must leave that file empty.
 */
#include "tasklist-bridge/linux/ical/unmatched_ends.h"

#include <gtest/gtest.h>
#include <libical/ical.h>
#include <unistd.h>

#include <cstdio>

namespace tasklist {
namespace {

// The folded " END:VTODO" belongs to the SUMMARY. Counted as an END, it would bring the depth from
// 2 to 1, the real END:VTODO to 0, and END:VCALENDAR would then count as unmatched.
const std::string CALENDAR =
    "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VTODO\r\nUID:a\r\nSUMMARY:Call\r\n"
    " END:VTODO\r\nEND:VTODO\r\nEND:VCALENDAR\r\n";

// What is written to file descriptor 2 while it lives.
class CapturedStandardError {
 public:
  CapturedStandardError() : file_(tmpfile()), saved_(dup(STDERR_FILENO)) {
    EXPECT_TRUE(file_ && saved_ >= 0);
    EXPECT_GE(dup2(fileno(file_), STDERR_FILENO), 0);
  }
  ~CapturedStandardError() {
    // Closes the temporary file's hold on descriptor 2 too, so later output reaches the real
    // standard error again.
    EXPECT_GE(dup2(saved_, STDERR_FILENO), 0);
    close(saved_);
    fclose(file_);
  }
  std::string text() {
    fflush(stderr);
    std::string all;
    // Descriptor 2 shares this file's offset, which stands after the last byte written; reading
    // from there would find nothing.
    rewind(file_);
    for (int c; (c = fgetc(file_)) != EOF;) all.push_back(static_cast<char>(c));
    return all;
  }

 private:
  FILE* file_;
  int saved_;
};

std::string parsedBack(const std::string& text) {
  icalcomponent* parsed = icalparser_parse_string(text.c_str());
  if (!parsed) return "(nothing)";
  char* serialised = icalcomponent_as_ical_string_r(parsed);
  std::string back = serialised;
  free(serialised);  // NOLINT(cppcoreguidelines-no-malloc): libical's own allocation
  icalcomponent_free(parsed);
  return back;
}

TEST(UnmatchedEnds, AreTakenOutAsLibicalWouldSkipThemAndLibicalThenSaysNothing) {
  struct Case {
    const char* what;
    std::string text;
    // nullopt when no line is to go, which differs from a returned copy equal to the text.
    std::optional<std::string> kept;
  };
  const Case cases[] = {
      {"a well-formed file", CALENDAR, std::nullopt},
      {"an END first", "END:VTODO\r\n" + CALENDAR, CALENDAR},
      {"an END after the calendar, with no line ending", CALENDAR + "END:VCALENDAR", CALENDAR},
      {"parameters and lower case", "end;x-a=1:vtodo\r\n" + CALENDAR, CALENDAR},
      {"a folded END", "END:VTO\r\n DO\r\n" + CALENDAR, CALENDAR},
      {"line feeds alone", "END:VTODO\nBEGIN:VCALENDAR\nBEGIN:VTODO\nEND:VTODO\nEND:VCALENDAR\n",
       "BEGIN:VCALENDAR\nBEGIN:VTODO\nEND:VTODO\nEND:VCALENDAR\n"},
      {"two calendars, an END between", CALENDAR + "END:VTODO\r\n" + CALENDAR, CALENDAR + CALENDAR},
      {"a NUL after an END, as libical reads no further",
       CALENDAR + "END:V" + std::string(1, '\0') + "TODO\r\n" + CALENDAR, CALENDAR},
      {"a byte order mark before",
       "\xEF\xBB\xBF"
       "END:VTODO\r\n" +
           CALENDAR,
       "\xEF\xBB\xBF" + CALENDAR},
      {"carriage returns alone after the last line feed", CALENDAR + "END:VTODO\rX-A:1\r",
       CALENDAR + "X-A:1\r"},
      {"carriage returns before a line feed end no line", "X-A:1\rEND:VTODO\n" + CALENDAR,
       std::nullopt},
      {"names that only begin with END", "ENDING:x\r\nEND\r\n" + CALENDAR, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::optional<std::string> kept = withoutUnmatchedEnds(c.text);
    EXPECT_EQ(kept, c.kept);
    std::string libicalAlone;
    {
      // Swallows what libical prints about the untouched text; its scope ends before the next
      // capture starts, so none of that is counted there.
      CapturedStandardError quiet;
      libicalAlone = parsedBack(c.text);
    }
    CapturedStandardError captured;
    EXPECT_EQ(parsedBack(kept.value_or(c.text)), libicalAlone);
    EXPECT_EQ(captured.text(), "");
  }
}

}  // namespace
}  // namespace tasklist
