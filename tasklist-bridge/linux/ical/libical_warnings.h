// libical prints its own warnings about the files it reads straight to
// stderr ("./src/libical/icalparser.c:786: Encountered END before BEGIN").
// This makes each of them a diagnostic line of the bridge's own.
#pragma once

namespace tasklist {

// Call once at start, before any other thread runs; C's stderr stream then
// goes through the bridge's diagnostics (file descriptor 2 itself is untouched).
void routeLibicalWarnings();

}  // namespace tasklist
