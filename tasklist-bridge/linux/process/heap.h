// glibc's heap, set up for a process that reads thousands of small files at
// once. On a virtual machine the first touch of a page costs 10-20 µs, about
// twelve times what it costs when many pages are asked of the kernel in one
// call; a first read of 10,000 tasks touched some 6,000 fresh pages one by one.
#pragma once

#include <cstddef>

namespace tasklist {

// Keeps freed memory in the heap instead of giving it back to the kernel, so
// that the next large reply or read does not fault it in again. Call before
// any thread starts.
void keepFreedMemory();

// Leaves `bytes` of pages already in place at the top of the calling
// thread's heap, asked for in one call, so that what the thread allocates
// next does not fault them in one by one. Pages the kernel cannot give in one
// call are left to fault as usual. Useful once keepFreedMemory has run.
void prepareHeap(size_t bytes);

}  // namespace tasklist
