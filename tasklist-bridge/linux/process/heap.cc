#include "tasklist-bridge/linux/process/heap.h"

#include <malloc.h>

namespace tasklist {

void keepFreedMemory() {
  // A list reply and the reminders behind it take megabytes. glibc maps such
  // blocks afresh and gives them back until it has seen a few, so the second
  // list touched thousands of fresh pages again. Keep them in the heap.
  mallopt(M_MMAP_THRESHOLD, 64 << 20);   // NOLINT(concurrency-mt-unsafe)
  mallopt(M_TRIM_THRESHOLD, 256 << 20);  // NOLINT(concurrency-mt-unsafe)
}

}  // namespace tasklist
