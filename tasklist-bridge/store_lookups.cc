/*
 * Finds one list by id, and turns the store's callback fetch into a blocking call.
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

ReminderStore::Fetched fetchReminders(ReminderStore& store,
                                      const std::optional<std::vector<std::string>>& listIds) {
  // The callback holds this local by reference, so the function must not return before delivery;
  // get() below waits for it, whichever thread delivers.
  std::promise<ReminderStore::Fetched> delivered;
  auto result = delivered.get_future();
  store.fetchReminders(listIds, [&delivered](ReminderStore::Fetched reminders) {
    delivered.set_value(std::move(reminders));
  });
  return result.get();
}

}  // namespace tasklist
