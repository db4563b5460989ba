// Any text: the quicker reading of plain task files gives what libical's
// parser gives, the task or the reason it is skipped.
#include <cstddef>
#include <cstdint>
#include <string>

#include "tasklist-bridge/linux/ical/ical_task.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  if (tasklist::parseTaskFile(text) != tasklist::parseTaskFileWithLibical(text)) __builtin_trap();
  return 0;
}
