// Splits the bytes of standard input into lines on line feeds only; a
// carriage return stays in its line. Bytes after the last line feed wait for
// the next read.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace nexil {

class LineFramer {
 public:
  // The lines that these bytes complete, without their line feeds.
  std::vector<std::string> push(std::string_view bytes);

 private:
  std::string pending_;
};

}  // namespace nexil
