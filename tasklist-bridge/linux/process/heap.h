// glibc's heap, set up for a process that holds thousands of tasks and sends
// replies of megabytes. On a virtual machine the first touch of a page costs
// 10-20 µs.
#pragma once

namespace tasklist {

// Keeps freed memory in the heap instead of giving it back to the kernel, so
// that the next large reply or read does not fault it in again. Call before
// any thread starts.
void keepFreedMemory();

}  // namespace tasklist
