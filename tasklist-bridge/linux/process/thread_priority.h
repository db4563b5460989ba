// The lowest priority for a thread whose work only has to be done by the time
// it is needed (the watcher's first look at the folders, the cache for the
// next start): it runs on what cores the parent's requests leave.
#pragma once

namespace tasklist {

// The calling thread alone, at nice 19.
void lowerThisThreadsPriority();

}  // namespace tasklist
