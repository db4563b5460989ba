// Standard input as lines: split on line feeds, a carriage return before the
// line feed dropped, invalid UTF-8 replaced by U+FFFD, no length limit, and a
// last line without a line feed still delivered.
#pragma once

#include <optional>
#include <string>

namespace nexil {

class InputLines {
 public:
  explicit InputLines(int fd) : fd_(fd) {}
  // Blocks for the next line; nothing once the input has ended.
  std::optional<std::string> next();

 private:
  int fd_;
  std::string buffer_;
  size_t scanned_ = 0;  // bytes of buffer_ known to hold no line feed
  bool ended_ = false;
};

}  // namespace nexil
