#include "tasklist-bridge/linux/heap.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

namespace tasklist {

void keepFreedMemory() {
  // A list reply and the reminders behind it take megabytes. glibc maps such
  // blocks afresh and gives them back until it has seen a few, so the second
  // list touched thousands of fresh pages again. Keep them in the heap.
  mallopt(M_MMAP_THRESHOLD, 64 << 20);   // NOLINT(concurrency-mt-unsafe)
  mallopt(M_TRIM_THRESHOLD, 256 << 20);  // NOLINT(concurrency-mt-unsafe)
}

void prepareHeap(size_t bytes) {
  // A block below the mapping threshold comes from the top of this thread's
  // heap; freed, it joins the top again, its pages still in place.
  void* block = std::malloc(bytes);  // NOLINT(cppcoreguidelines-no-malloc)
  if (!block) return;
  const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  const uintptr_t first = (reinterpret_cast<uintptr_t>(block) + page - 1) & ~(page - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(block) + bytes) & ~(page - 1);
  // Fails on kernels before 5.14 (EINVAL) and when memory is short (ENOMEM):
  // either way the pages fault in one by one as they would have.
  if (end > first) (void)madvise(reinterpret_cast<void*>(first), end - first, MADV_POPULATE_WRITE);
  std::free(block);  // NOLINT(cppcoreguidelines-no-malloc)
}

}  // namespace tasklist
