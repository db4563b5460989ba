// Any text: the parse gives what libical's own parse of it gives, and libical
// writes nothing to standard error meanwhile.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "tasklist-bridge/linux/ical/calendar_parse.h"

namespace {

std::string serialised(icalcomponent* component) {
  if (!component) return "(nothing)";
  char* text = icalcomponent_as_ical_string_r(component);
  std::string copy = text ? text : "(no text)";
  free(text);  // NOLINT(cppcoreguidelines-no-malloc): libical's own allocation
  return copy;
}

// A file that takes what is written to standard error around one call.
int captureFile() {
  static const int fd = [] {
    char name[] = "/tmp/calendar-parse-fuzzer-XXXXXX";
    const int made = mkstemp(name);
    if (made < 0 || unlink(name) != 0) abort();
    return made;
  }();
  return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const int capture = captureFile();
  const int saved = dup(STDERR_FILENO);
  if (saved < 0 || dup2(capture, STDERR_FILENO) < 0) abort();
  tasklist::Component libicals(icalparser_parse_string(text.c_str()));
  if (ftruncate(capture, 0) != 0) abort();
  tasklist::Component ours = tasklist::parseCalendarText(text);
  struct stat written {};
  if (fstat(capture, &written) != 0 || dup2(saved, STDERR_FILENO) < 0 || close(saved) != 0) {
    abort();
  }
  if (written.st_size != 0) __builtin_trap();  // libical spoke
  if (serialised(ours.get()) != serialised(libicals.get())) __builtin_trap();
  return 0;
}
