#include "tasklist-bridge/linux/ical/libical_warnings.h"

#include <cstdio>
#include <string>

#include "protocol/channel.h"
#include "tasklist-bridge/log_line.h"

namespace tasklist {
namespace {

// What came after the last line feed; the stream's own lock serialises writes.
std::string pending;

ssize_t writeWarning(void*, const char* data, size_t size) {
  pending.append(data, size);
  for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
    logLine("libical: " + pending.substr(0, end));
    pending.erase(0, end + 1);
  }
  return static_cast<ssize_t>(size);
}

}  // namespace

void routeLibicalWarnings() {
  cookie_io_functions_t functions{
      .read = nullptr, .write = writeWarning, .seek = nullptr, .close = nullptr};
  if (FILE* routed = fopencookie(nullptr, "w", functions)) {
    setvbuf(routed, nullptr, _IOLBF, 0);
    stderr = routed;
  }
}

}  // namespace tasklist
