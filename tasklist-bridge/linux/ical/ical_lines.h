// The lines of iCalendar text as a reader of the file sees them: logical
// lines (a property, BEGIN or END) with their folded continuations kept as
// they were, so that text can be patched line by line without touching what
// a change does not concern.
#pragma once

#include <string>
#include <vector>

namespace tasklist {

struct IcalLine {
  std::string raw;   // without its final line ending; folds joined by the file's line ending
  std::string name;  // upper case, up to the first ';' or ':'
  // The value after the first ':' that is not inside a quoted parameter, unfolded.
  std::string value() const;
};

// "\r\n" when the text has one, else "\n".
std::string lineEndingOf(const std::string& text);
std::vector<IcalLine> splitLines(const std::string& text, const std::string& eol);
std::string upperAscii(std::string text);

}  // namespace tasklist
