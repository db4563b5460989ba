/*
 * Reads the whole file before splitting it. A file that cannot be opened or read to its end gives
 * no lines, just like an empty one.
 */
#include "tasklist-bridge/linux/text_lines.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "tasklist-bridge/linux/file_system.h"

namespace tasklist {

std::vector<std::string> readTextLines(const std::string& path) {
  Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.valid()) return {};
  std::string text;
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(file.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return {};
    if (n == 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  std::vector<std::string> lines;
  // "a\n\nb\n" gives "a", "" and "b": blank lines are kept, but the final newline adds none.
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

}  // namespace tasklist
