// Standard input as lines, split on line feeds, with no length limit. The two
// bridges read them by different rules, which the parent relies on:
// notebook-bridge drops a carriage return before the line feed, replaces
// invalid UTF-8 by U+FFFD and still delivers a last line without a line
// feed; tasklist-bridge keeps a line's bytes as they came (its JSON reader
// skips a carriage return as whitespace) and never handles such a last line.
#pragma once

#include <optional>
#include <string>

namespace nexil {

enum class LineText {
  cleaned,  // a carriage return before the line feed dropped, invalid UTF-8 replaced
  raw,      // the bytes as they came
};

enum class UnendedLastLine { delivered, dropped };

class InputLines {
 public:
  explicit InputLines(int fd, LineText text = LineText::cleaned,
                      UnendedLastLine unended = UnendedLastLine::delivered)
      : fd_(fd), text_(text), unended_(unended) {}
  // Blocks for the next line; nothing once the input has ended.
  std::optional<std::string> next();

 private:
  std::string finish(std::string line) const;

  const int fd_;
  const LineText text_;
  const UnendedLastLine unended_;
  std::string buffer_;
  size_t scanned_ = 0;  // bytes of buffer_ known to hold no line feed
  bool ended_ = false;
};

}  // namespace nexil
