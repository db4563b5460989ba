// Opens a store that lives in a module of its own, beside the executable (so
// neither the current folder nor LD_LIBRARY_PATH can choose it): the
// desktops' task stores, whose libraries (GLib and EDS's, Qt and Akonadi's)
// only a bridge that uses them loads.
#pragma once

#include <string>

#include "tasklist-bridge/reminder_store.h"

namespace tasklist {

// The desktops' stores answer on the session bus; without one there is none
// to reach, and their libraries are not worth loading to find that out.
bool sessionBusMayBeThere();

// The store that `entry` of the module named `module` makes, or nullptr with
// the reason in `why`. The module stays loaded until the process ends.
ReminderStore* loadStoreModule(const std::string& module, const char* entry, std::string& why);

}  // namespace tasklist
