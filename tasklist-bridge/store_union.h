// The reminders store the bridge serves when several sources feed it (folders
// of iCalendar files, the desktop's own task store): the union of their lists
// and reminders, the way one system store gathers local and CalDAV lists.
// Every list and reminder belongs to the source that holds it, and each call
// about one goes to that source. Sources mark their ids, so that no two
// sources share one.
#pragma once

#include <vector>

#include "tasklist-bridge/reminder_store.h"

namespace tasklist {

class StoreUnion final : public ReminderStore {
 public:
  // The sources outlive the union; lists come in the order of the sources.
  explicit StoreUnion(std::vector<ReminderStore*> sources);

  // The most that any source allows: full access when one has it.
  AccessStatus accessStatus() override;
  // Asks every source that has not been asked yet; granted when any source
  // is then fully accessible.
  void requestAccess(AccessCallback done) override;
  void refresh() override;
  std::vector<ReminderList> lists() override;
  std::optional<Reminder> reminder(const std::string& id) override;
  void fetchReminders(const std::optional<std::vector<std::string>>& listIds,
                      FetchCallback done) override;
  Reminder newReminder() override { return {}; }
  // A reminder whose list is in another source moves there: it is saved in
  // the new source and then removed from the old one; when the removal is
  // refused, the new copy is removed again and the refusal answered.
  Status save(Reminder& reminder) override;
  Status remove(const Reminder& reminder) override;
  void setChangeObserver(std::function<void()> onChange) override;

 private:
  ReminderStore* ownerOfList(const std::string& listId);
  ReminderStore* ownerOfReminder(const std::string& id);

  std::vector<ReminderStore*> sources_;
};

}  // namespace tasklist
