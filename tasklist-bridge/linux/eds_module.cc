// The desktop's task store as a module of its own: evolution-data-server's
// libraries (about fifty with their dependencies) are loaded only by a
// bridge that uses it, not by every start. Its symbols from the bridge itself
// (the iCalendar reading and writing) come from the executable.
#include <string>

#include "tasklist-bridge/linux/eds_store.h"

extern "C" __attribute__((visibility("default"))) tasklist::ReminderStore* nexilConnectEdsStore(
    std::string* /*why: unused, the store is made even while EDS does not answer yet*/) {
  return tasklist::EdsStore::connect().release();
}
