#include "tasklist-bridge/store_lookups.h"

#include <future>

namespace tasklist {

std::optional<ReminderList> calendar(ReminderStore& store, const std::string& id) {
  for (auto& list : store.lists()) {
    if (list.id == id) return std::move(list);
  }
  return std::nullopt;
}

std::vector<Reminder> fetchReminders(ReminderStore& store,
                                     const std::optional<std::vector<std::string>>& listIds) {
  std::promise<std::vector<Reminder>> delivered;
  auto result = delivered.get_future();
  store.fetchReminders(listIds, [&delivered](std::vector<Reminder> reminders) {
    delivered.set_value(std::move(reminders));
  });
  return result.get();
}

}  // namespace tasklist
