#include "tasklist-bridge/linux/ical/unmatched_ends.h"

#include <strings.h>

#include <vector>

namespace tasklist {
namespace {

bool named(std::string_view line, std::string_view name) {
  return line.size() > name.size() && strncasecmp(line.data(), name.data(), name.size()) == 0 &&
         (line[name.size()] == ':' || line[name.size()] == ';');
}

// Lines as libical's string reader cuts them: at each line feed, and after
// the last line feed at each carriage return (files that end lines with CR
// alone); a line that starts with a space or a tab continues the one before.
class LibicalLines {
 public:
  explicit LibicalLines(std::string_view text) : text_(text), lastFeed_(text.rfind('\n')) {}

  // Where the logical line that starts at `start` ends: after the end of its
  // last physical line, continuations included.
  size_t endOf(size_t start) const {
    size_t at = start;
    while (true) {
      const bool crAlone = lastFeed_ == std::string_view::npos || at > lastFeed_;
      const size_t cut = text_.find(crAlone ? '\r' : '\n', at);
      if (cut == std::string_view::npos) return text_.size();
      at = cut + 1;
      if (at >= text_.size() || (text_[at] != ' ' && text_[at] != '\t')) return at;
    }
  }

 private:
  std::string_view text_;
  size_t lastFeed_;
};

}  // namespace

std::optional<std::string> withoutUnmatchedEnds(std::string_view text) {
  // libical reads a C string: what follows a NUL is not its text.
  text = text.substr(0, text.find('\0'));
  const LibicalLines lines(text);
  std::vector<std::pair<size_t, size_t>> unmatched;  // [start, end) of each such line
  long depth = 0;
  // libical skips a byte order mark.
  for (size_t start = text.starts_with("\xEF\xBB\xBF") ? 3 : 0; start < text.size();) {
    const size_t end = lines.endOf(start);
    const std::string_view line = text.substr(start, end - start);
    if (named(line, "BEGIN")) {
      ++depth;
    } else if (named(line, "END")) {
      if (depth == 0) {
        unmatched.emplace_back(start, end);
      } else {
        --depth;
      }
    }
    start = end;
  }
  if (unmatched.empty()) return std::nullopt;
  std::string kept;
  kept.reserve(text.size());
  size_t from = 0;
  for (const auto& [start, end] : unmatched) {
    kept.append(text.substr(from, start - from));
    from = end;
  }
  kept.append(text.substr(from));
  return kept;
}

}  // namespace tasklist
