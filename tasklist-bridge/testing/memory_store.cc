/*
 * Keeps lists, reminders and scripted behaviour behind one mutex. Synchronous calls work on that
 * state directly, while callbacks and change notifications are posted to the store's own queue
 * after the lock is released, so they can call back into the store. An access request is first
 * parked and then answered through the same path whether it was held or not.
 */
#include "tasklist-bridge/testing/memory_store.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace tasklist {

MemoryStore::MemoryStore(std::string idPrefix) : idPrefix_(std::move(idPrefix)) {
  // The clock is read once, in whole milliseconds, and then stands still until setNow. Saves in
  // between get the same time.
  now_ = std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now());
}

void MemoryStore::setAccessStatus(AccessStatus status) {
  nexil::MutexLock lock(mutex_);
  status_ = status;
}

void MemoryStore::addList(ReminderList list) {
  nexil::MutexLock lock(mutex_);
  lists_.push_back(std::move(list));
}

Reminder& MemoryStore::addReminder(Reminder reminder) {
  nexil::MutexLock lock(mutex_);
  // The reference points into the vector. Adding, newly saving or removing a reminder can
  // invalidate it.
  return reminders_.emplace_back(std::move(reminder));
}

void MemoryStore::failSavesWith(Status error) {
  nexil::MutexLock lock(mutex_);
  saveError_ = std::move(error);
}

void MemoryStore::failRemovalsWith(Status error) {
  nexil::MutexLock lock(mutex_);
  removeError_ = std::move(error);
}

void MemoryStore::setNow(Timestamp now) {
  nexil::MutexLock lock(mutex_);
  now_ = now;
}

int MemoryStore::refreshes() const {
  nexil::MutexLock lock(mutex_);
  return refreshes_;
}

int MemoryStore::fetches() const {
  nexil::MutexLock lock(mutex_);
  return fetches_;
}

AccessStatus MemoryStore::accessStatus() {
  nexil::MutexLock lock(mutex_);
  return status_;
}

void MemoryStore::requestAccess(AccessCallback done) {
  bool hold;
  {
    nexil::MutexLock lock(mutex_);
    heldRequest_ = std::move(done);
    hold = holdAccessRequests_;
  }
  // The flag was copied out under the lock because answerAccessRequest takes the mutex itself.
  if (!hold) answerAccessRequest(true);
}

bool MemoryStore::answerAccessRequest(bool granted, const Status& status) {
  AccessCallback done;
  {
    nexil::MutexLock lock(mutex_);
    if (!heldRequest_) return false;
    // Emptying the slot makes a second answer to the same request return false.
    done = std::exchange(heldRequest_, {});
    // Set before the callback is posted, so a callback that reads the status sees the decision.
    // StoreUnion relies on this when it reads the combined status after the last answer.
    status_ = granted ? AccessStatus::fullAccess : AccessStatus::denied;
  }
  platform_.post([done, granted, status] { done(granted, status); });
  return true;
}

void MemoryStore::refresh() {
  nexil::MutexLock lock(mutex_);
  ++refreshes_;
}

std::vector<ReminderList> MemoryStore::lists() {
  nexil::MutexLock lock(mutex_);
  return lists_;
}

std::optional<Reminder> MemoryStore::reminder(const std::string& id) {
  nexil::MutexLock lock(mutex_);
  for (const auto& r : reminders_) {
    if (r.id == id) return r;
  }
  return std::nullopt;
}

void MemoryStore::fetchReminders(const std::optional<std::vector<std::string>>& listIds,
                                 FetchCallback done) {
  std::vector<SharedReminder> found;
  {
    nexil::MutexLock lock(mutex_);
    ++fetches_;
    for (const auto& r : reminders_) {
      // Without a filter each reminder matches. With one, a reminder that has no list is left out,
      // and an empty filter finds nothing.
      if (!listIds ||
          (r.calendarId && std::count(listIds->begin(), listIds->end(), *r.calendarId))) {
        // Copies are taken under the lock, so later saves don't alter a result already on its way.
        found.push_back(std::make_shared<const Reminder>(r));
      }
    }
  }
  platform_.post([done = std::move(done), found = std::move(found)] {
    done(std::make_shared<SharedReminders>(found));
  });
}

Status MemoryStore::save(Reminder& reminder) {
  std::function<void()> observer;
  {
    nexil::MutexLock lock(mutex_);
    // Both scripted failures come before any change, so the caller's reminder and the stored ones
    // stay as they were.
    if (!saveError_.ok()) return saveError_;
    if (throwFromSaves_) throw std::out_of_range("basic_string::substr");
    reminder.lastModified = now_;
    auto existing = std::find_if(reminders_.begin(), reminders_.end(),
                                 [&](const Reminder& r) { return r.id == reminder.id; });
    // Gets the stored version, or null for a new reminder, and so has to run before that version
    // is overwritten below.
    dateNewCompletion(reminder, existing == reminders_.end() ? nullptr : &*existing, now_);
    // An unknown id is treated like an empty one and replaced: with prefix "file-" and a counter
    // at 3, the reminder becomes file-3 with external id ext-file-3.
    if (reminder.id.empty() || existing == reminders_.end()) {
      reminder.id = idPrefix_ + std::to_string(nextId_++);
      reminder.externalId = "ext-" + reminder.id;
      reminder.creationDate = now_;
      reminders_.push_back(reminder);
    } else {
      *existing = reminder;
    }
    observer = onChange_;
  }
  if (observer) platform_.post(observer);
  return {};
}

Status MemoryStore::remove(const Reminder& reminder) {
  std::function<void()> observer;
  {
    nexil::MutexLock lock(mutex_);
    if (!removeError_.ok()) return removeError_;
    // An id that isn't there still counts as success, and the observer is told all the same.
    std::erase_if(reminders_, [&](const Reminder& r) { return r.id == reminder.id; });
    observer = onChange_;
  }
  if (observer) platform_.post(observer);
  return {};
}

void MemoryStore::setChangeObserver(std::function<void()> onChange) {
  nexil::MutexLock lock(mutex_);
  onChange_ = std::move(onChange);
}

void MemoryStore::notifyChanged() {
  std::function<void()> observer;
  {
    nexil::MutexLock lock(mutex_);
    observer = onChange_;
  }
  // Without an observer the notification is dropped, not kept for one set later.
  if (observer) platform_.post(observer);
}

}  // namespace tasklist
