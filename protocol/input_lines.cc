/*
 * Reads a descriptor in blocks of up to 64 KiB and returns one line per call. Bytes after a line
 * feed stay in buffer_, and the descriptor is read again only when no complete line is left there.
 */
#include "protocol/input_lines.h"

#include <unistd.h>

#include <cerrno>
#include <utility>

#include "protocol/utf8.h"

namespace nexil {

std::string InputLines::finish(std::string line) const {
  if (text_ == LineText::raw) return line;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return nexil::toValidUtf8(line);
}

std::optional<std::string> InputLines::next() {
  for (;;) {
    auto feed = buffer_.find('\n', scanned_);
    if (feed != std::string::npos) {
      std::string line = buffer_.substr(0, feed);
      buffer_.erase(0, feed + 1);
      scanned_ = 0;
      return finish(std::move(line));
    }
    // Keeps a long line that arrives over many reads from being searched from its start each time.
    scanned_ = buffer_.size();
    if (ended_) {
      if (buffer_.empty() || unended_ == UnendedLastLine::dropped) return std::nullopt;
      scanned_ = 0;
      return finish(std::exchange(buffer_, {}));
    }
    char chunk[65536];
    ssize_t n = read(fd_, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ended_ = true;
    } else {
      buffer_.append(chunk, static_cast<size_t>(n));
    }
  }
}

}  // namespace nexil
