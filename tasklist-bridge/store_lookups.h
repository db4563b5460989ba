// Look-ups shared by the read and write commands.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tasklist-bridge/reminder_store.h"

namespace tasklist {

// The first list whose id is exactly `id`, in the store's order.
std::optional<ReminderList> calendar(ReminderStore& store, const std::string& id);
// Blocks until the store has delivered the reminders of the lists (all lists
// when none), in its order.
ReminderStore::Fetched fetchReminders(ReminderStore& store,
                                      const std::optional<std::vector<std::string>>& listIds);

}  // namespace tasklist
