#include "tasklist-bridge/linux/process/heap.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace tasklist {

namespace {

// At most this much at once: a block above keepFreedMemory's mapping
// threshold would be mapped apart and given back when freed, and a store that
// needs more spends far longer reading than faulting.
constexpr size_t MOST_PREPARED = size_t{32} << 20;

}  // namespace

void keepFreedMemory() {
  // A list reply and the reminders behind it take megabytes. glibc maps such
  // blocks afresh and gives them back until it has seen a few, so the second
  // list touched thousands of fresh pages again. Keep them in the heap.
  mallopt(M_MMAP_THRESHOLD, 64 << 20);   // NOLINT(concurrency-mt-unsafe)
  mallopt(M_TRIM_THRESHOLD, 256 << 20);  // NOLINT(concurrency-mt-unsafe)
}

void prepareHeap(size_t bytes) {
  const long pageSize = sysconf(_SC_PAGESIZE);
  if (pageSize <= 0) return;
  const auto page = static_cast<size_t>(pageSize);
  bytes = std::min(bytes, MOST_PREPARED);
  // A block below the mapping threshold comes from the top of this thread's
  // heap; freed, it joins the top again, its pages still in place.
  void* block = std::malloc(bytes);  // NOLINT(cppcoreguidelines-no-malloc)
  if (!block) return;
  // The whole pages inside the block.
  const size_t skip = (page - reinterpret_cast<uintptr_t>(block) % page) % page;
  if (bytes > skip + page) {
    // Fails on kernels before 5.14 (EINVAL) and when memory is short (ENOMEM):
    // either way the pages fault in one by one as they would have.
    (void)madvise(static_cast<char*>(block) + skip, (bytes - skip) / page * page,
                  MADV_POPULATE_WRITE);
  }
  std::free(block);  // NOLINT(cppcoreguidelines-no-malloc)
}

}  // namespace tasklist
