// A reminders store held in memory, for tests. Everything can be scripted:
// lists, reminders, the access status, failing saves and removals, and when
// an access request is answered. Answers and change notifications come on a
// thread of the store's own, as a platform store's do.
#pragma once

#include "dispatch/thread_queue.h"
#include "platform/mutex.h"
#include "tasklist-bridge/reminder_store.h"

namespace tasklist {

class MemoryStore final : public ReminderStore {
 public:
  // New reminders get the ids idPrefix1, idPrefix2, ...
  explicit MemoryStore(std::string idPrefix = "R");

  // Scripting. Reminders added here keep their ids and dates as given.
  void setAccessStatus(AccessStatus status);
  void addList(ReminderList list);
  Reminder& addReminder(Reminder reminder);
  void failSavesWith(Status error);
  void failRemovalsWith(Status error);
  // Makes saves throw, as code that meets the unforeseen may.
  void throwFromSaves(bool yes) {
    nexil::MutexLock lock(mutex_);
    throwFromSaves_ = yes;
  }
  // Holds access requests until answerAccessRequest (default: granted at once).
  void holdAccessRequests() {
    nexil::MutexLock lock(mutex_);
    holdAccessRequests_ = true;
  }
  // Answers the request waiting, if there is one; false when none is.
  bool answerAccessRequest(bool granted, const Status& status = {});
  // The time that saves stamp on reminders.
  void setNow(Timestamp now);
  // Posts a change notification, as an edit by another program would.
  void notifyChanged();
  int refreshes() const;
  int fetches() const;

  AccessStatus accessStatus() override;
  void requestAccess(AccessCallback done) override;
  void refresh() override;
  std::vector<ReminderList> lists() override;
  std::optional<Reminder> reminder(const std::string& id) override;
  void fetchReminders(const std::optional<std::vector<std::string>>& listIds,
                      FetchCallback done) override;
  Reminder newReminder() override { return {}; }
  Status save(Reminder& reminder) override;
  Status remove(const Reminder& reminder) override;
  void setChangeObserver(std::function<void()> onChange) override;

 private:
  mutable nexil::Mutex mutex_;
  AccessStatus status_ GUARDED_BY(mutex_) = AccessStatus::fullAccess;
  std::vector<ReminderList> lists_ GUARDED_BY(mutex_);
  std::vector<Reminder> reminders_ GUARDED_BY(mutex_);
  Status saveError_ GUARDED_BY(mutex_);
  Status removeError_ GUARDED_BY(mutex_);
  bool holdAccessRequests_ GUARDED_BY(mutex_) = false;
  bool throwFromSaves_ GUARDED_BY(mutex_) = false;
  AccessCallback heldRequest_ GUARDED_BY(mutex_);
  Timestamp now_ GUARDED_BY(mutex_){};
  const std::string idPrefix_;
  int nextId_ GUARDED_BY(mutex_) = 1;
  int refreshes_ GUARDED_BY(mutex_) = 0;
  int fetches_ GUARDED_BY(mutex_) = 0;
  std::function<void()> onChange_ GUARDED_BY(mutex_);
  nexil::ThreadQueue platform_;  // the thread that answers and notifies; last, so it stops first
};

}  // namespace tasklist
