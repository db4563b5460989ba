/*
 * Finds a list by scanning the store's lists, and turns the store's callback-style fetch into a
 * blocking call.
 */
#include "tasklist-bridge/store_lookups.h"

#include <future>

namespace tasklist {

std::optional<ReminderList> calendar(ReminderStore& store, const std::string& id) {
  for (auto& list : store.lists()) {
    if (list.id == id) return std::move(list);
  }
  return std::nullopt;
}

std::vector<ReminderStore::SharedReminder> fetchReminders(
    ReminderStore& store, const std::optional<std::vector<std::string>>& listIds) {
  std::promise<std::vector<ReminderStore::SharedReminder>> delivered;
  auto result = delivered.get_future();
  store.fetchReminders(listIds, [&delivered](std::vector<ReminderStore::SharedReminder> reminders) {
    delivered.set_value(std::move(reminders));
  });
  // The wait ends only with a delivery, so a store that needs this very thread to deliver would
  // hang here.
  return result.get();
}

}  // namespace tasklist
