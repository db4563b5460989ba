// The pipe to the parent, made wide enough for long replies. A list of
// 100,000 reminders is some 60 MB of one line: through Linux's default pipe
// of 64 KiB the bridge and its parent take turns a thousand times, each
// waking the other; through one of 1 MiB each side writes or reads in long
// runs (a warm list of 100,000 took a fifth less time to its last byte).
#pragma once

namespace tasklist {

// Widens `fd` when it is a pipe. Anything else, or a user past the kernel's
// quota of pipe memory, keeps its buffer: that only costs time.
void widenOutputPipe(int fd);

}  // namespace tasklist
