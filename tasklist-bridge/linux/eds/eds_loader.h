// Opens the desktop's task store through its module, which lies beside the
// executable (so neither the current folder nor LD_LIBRARY_PATH can choose it).
#pragma once

#include <string>

#include "tasklist-bridge/reminder_store.h"

namespace tasklist {

// The store, or nullptr with the reason in `why` (no module, no registry on
// the session bus).
ReminderStore* loadEdsStore(std::string& why);

}  // namespace tasklist
