// The desktop's task store as a module of its own: evolution-data-server's
// libraries (about fifty with their dependencies) are loaded only by a
// bridge that uses it, not by every start. It holds its own copy of the
// iCalendar layer (tasklist_bridge_ical), so the executable exports nothing.
#include <string>

#include "tasklist-bridge/linux/eds/eds_store.h"
#include "tasklist-bridge/linux/eds/glib_log.h"

extern "C" __attribute__((visibility("default"))) tasklist::ReminderStore* nexilConnectEdsStore(
    std::string* /*why: unused, the store is made even while EDS does not answer yet*/) {
  tasklist::routeGlibLog();
  return tasklist::EdsStore::connect().release();
}
