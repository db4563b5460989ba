/*
 * Splits iCalendar text into logical lines and finds the name and value of each. splitLines keeps
 * folds inside raw, joined with the line ending it is given, and value() takes them out again on a
 * copy, whichever ending was used.
 */
#include "tasklist-bridge/linux/ical/ical_lines.h"

#include <algorithm>
#include <cctype>

namespace tasklist {

std::string upperAscii(std::string text) {
  // toupper is undefined for negative values, which the bytes of UTF-8 text can be where char is
  // signed.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return text;
}

std::string lineEndingOf(const std::string& text) {
  return text.find("\r\n") != std::string::npos ? "\r\n" : "\n";
}

std::string IcalLine::value() const {
  std::string unfolded;
  for (size_t i = 0; i < raw.size(); ++i) {
    // A fold is a line ending followed by one space or tab, both dropped.
    if (raw[i] == '\r' || raw[i] == '\n') {
      while (i < raw.size() && (raw[i] == '\r' || raw[i] == '\n')) ++i;
      continue;  // skips the space or tab that follows
    }
    unfolded += raw[i];
  }
  // A quoted parameter may hold a colon: X;P="a:b":c gives c. Without an unquoted colon the value
  // is empty.
  bool quoted = false;
  for (size_t i = 0; i < unfolded.size(); ++i) {
    if (unfolded[i] == '"') quoted = !quoted;
    if (unfolded[i] == ':' && !quoted) return unfolded.substr(i + 1);
  }
  return {};
}

std::vector<IcalLine> splitLines(const std::string& text, const std::string& eol) {
  std::vector<IcalLine> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    std::string physical = text.substr(start, end == std::string::npos ? end : end - start);
    if (!physical.empty() && physical.back() == '\r') physical.pop_back();
    start = end == std::string::npos ? text.size() : end + 1;
    if (!lines.empty() && !physical.empty() && (physical[0] == ' ' || physical[0] == '\t')) {
      lines.back().raw += eol + physical;
      continue;
    }
    // Blank lines are dropped and do not end a fold: a continuation after one still joins the line
    // before it.
    if (physical.empty()) continue;
    size_t stop = physical.find_first_of(";:");
    lines.push_back({physical, upperAscii(physical.substr(0, stop))});
  }
  return lines;
}

}  // namespace tasklist
