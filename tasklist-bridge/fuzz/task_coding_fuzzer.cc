// Any bytes where the file store's cache keeps a task (the cache's checksum
// aside): decoding never crashes nor asks for more than the bytes can hold,
// and what decodes is written back as the same bytes. The reminder alone is
// decoded into one scratch reminder across inputs, as a list does.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "tasklist-bridge/linux/vdir/task_coding.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (auto task = tasklist::decodeTask(bytes)) {
    std::string again;
    tasklist::appendTask(*task, again);
    if (again != bytes) std::abort();
  }
  static tasklist::Reminder scratch;
  (void)tasklist::decodeReminder(bytes, scratch);
  return 0;
}
