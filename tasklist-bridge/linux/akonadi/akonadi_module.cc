// KDE's task store as a module of its own: Qt and Akonadi's libraries are
// loaded only by a bridge that uses it. It holds its own copy of the
// iCalendar layer (tasklist_bridge_ical), so the executable exports nothing.
// It is never unloaded: its Qt loop runs until the process ends.
#include <string>

#include "tasklist-bridge/linux/akonadi/akonadi_store.h"

extern "C" __attribute__((visibility("default"))) tasklist::ReminderStore* nexilConnectAkonadiStore(
    std::string* /*why: unused, the store is made even while Akonadi does not run*/) {
  return tasklist::AkonadiStore::connect().release();
}
