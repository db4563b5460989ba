/*
 * Returns the lines completed by each push and carries the unfinished rest over in pending_.
 */
#include "protocol/line_framer.h"

namespace nexil {

std::vector<std::string> LineFramer::push(std::string_view bytes) {
  std::vector<std::string> lines;
  for (size_t feed; (feed = bytes.find('\n')) != std::string_view::npos;) {
    pending_.append(bytes.substr(0, feed));
    lines.push_back(std::move(pending_));
    // A moved-from string has no specified content.
    pending_.clear();
    bytes.remove_prefix(feed + 1);
  }
  pending_.append(bytes);
  return lines;
}

}  // namespace nexil
