/*
 * Forwards each store call to the sources and merges what comes back. Lookups and list queries
 * walk the sources in their given order, while access requests and fetches fan out and count the
 * answers down under a mutex until one callback can run. Saves and removals first find the owning
 * source through the lookup helpers at the end, and a save whose list lies in another source
 * becomes a copy followed by a removal. Nothing is cached here: access, lists and owners are read
 * from the sources at each call.
 */
#include "tasklist-bridge/store_union.h"

#include <algorithm>
#include <memory>

#include "platform/mutex.h"
#include "tasklist-bridge/copy_move.h"

namespace tasklist {
namespace {

// From the most to the least a parent can do.
constexpr AccessStatus BY_REACH[] = {AccessStatus::fullAccess, AccessStatus::writeOnly,
                                     AccessStatus::notDetermined, AccessStatus::denied,
                                     AccessStatus::restricted};

}  // namespace

StoreUnion::StoreUnion(std::vector<ReminderStore*> sources) : sources_(std::move(sources)) {}

// Collects the statuses once, then takes the first entry of BY_REACH that occurs among them. With
// sources at denied and writeOnly the answer is writeOnly, as it stands earlier in that order.
// With no sources nothing matches and the result is notDetermined.
AccessStatus StoreUnion::accessStatus() {
  std::vector<AccessStatus> all;
  all.reserve(sources_.size());
  for (auto* source : sources_) all.push_back(source->accessStatus());
  for (AccessStatus status : BY_REACH) {
    if (std::count(all.begin(), all.end(), status)) return status;
  }
  return AccessStatus::notDetermined;
}

void StoreUnion::requestAccess(AccessCallback done) {
  std::vector<ReminderStore*> asked;
  for (auto* source : sources_) {
    if (source->accessStatus() == AccessStatus::notDetermined) asked.push_back(source);
  }
  if (asked.empty()) {
    // With nobody left to ask, the callback runs on the calling thread before this method returns.
    // The status is ok even when access is not granted.
    done(accessStatus() == AccessStatus::fullAccess, {});
    return;
  }
  // The answers may come on any thread, in any order; the last one answers.
  struct Answers {
    explicit Answers(size_t count, AccessCallback then) : waiting(count), done(std::move(then)) {}
    nexil::Mutex mutex;
    size_t waiting GUARDED_BY(mutex);
    Status firstFailure GUARDED_BY(mutex);
    const AccessCallback done;  // by the last answer alone
  };
  // The count is fixed before the first source is asked. Counting up inside the loop would let a
  // source that answers at once bring it to zero while others are still to be asked.
  auto answers = std::make_shared<Answers>(asked.size(), std::move(done));
  for (auto* source : asked) {
    // The source's own verdict is ignored, since the combined status is read again at the end. The
    // lambda holds the union by plain pointer, so the union has to live until the last answer is
    // in.
    source->requestAccess([this, answers](bool, const Status& status) {
      Status firstFailure;
      {
        nexil::MutexLock lock(answers->mutex);
        if (!status.ok() && answers->firstFailure.ok()) answers->firstFailure = status;
        if (--answers->waiting > 0) return;
        firstFailure = answers->firstFailure;
      }
      // Runs after the lock is released, so neither the sources nor the callback are entered with
      // the mutex held. One accessible source is enough: if one fails and another is granted, the
      // failure is dropped and the status is ok.
      const bool granted = accessStatus() == AccessStatus::fullAccess;
      answers->done(granted, granted ? Status() : firstFailure);
    });
  }
}

void StoreUnion::refresh() {
  for (auto* source : sources_) source->refresh();
}

std::vector<ReminderList> StoreUnion::lists() {
  std::vector<ReminderList> all;
  for (auto* source : sources_) {
    auto lists = source->lists();
    std::move(lists.begin(), lists.end(), std::back_inserter(all));
  }
  return all;
}

// The search stops at the first source that knows the id.
std::optional<Reminder> StoreUnion::reminder(const std::string& id) {
  for (auto* source : sources_) {
    if (auto found = source->reminder(id)) return found;
  }
  return std::nullopt;
}

namespace {

// The sources' answers one after the other, each as its store made it.
class JoinedReminders final : public FetchedReminders {
 public:
  explicit JoinedReminders(std::vector<ReminderStore::Fetched> parts) : parts_(std::move(parts)) {
    // Keeps running totals: parts of 2, 0 and 3 reminders give ends 2, 2, 5 and a size of 5. The
    // parts are dereferenced here, so none may be null.
    for (const auto& part : parts_) ends_.push_back(size_ += part->size());
  }
  size_t size() const override { return size_; }
  // Finds the first part whose end lies beyond the index, which also steps over empty parts. With
  // ends 2, 2, 5, index 2 lands in the third part at position 2 - 2 = 0. The index must be below
  // size(), or the search runs past the last part.
  const Reminder& at(size_t index, Reminder& scratch) const override {
    const auto part =
        static_cast<size_t>(std::upper_bound(ends_.begin(), ends_.end(), index) - ends_.begin());
    return parts_[part]->at(index - (part == 0 ? 0 : ends_[part - 1]), scratch);
  }

 private:
  std::vector<ReminderStore::Fetched> parts_;
  std::vector<size_t> ends_;  // of each part, counted from the first
  size_t size_ = 0;
};

}  // namespace

void StoreUnion::fetchReminders(const std::optional<std::vector<std::string>>& listIds,
                                FetchCallback done) {
  // Each source is asked for its own lists only, and only when it has one asked for.
  std::vector<std::pair<ReminderStore*, std::optional<std::vector<std::string>>>> asks;
  for (auto* source : sources_) {
    if (!listIds) {
      asks.emplace_back(source, std::nullopt);
      continue;
    }
    std::vector<std::string> own;
    // Walking the source's lists rather than the requested ids drops ids the source doesn't have,
    // and an id requested twice is still passed on once.
    for (const auto& list : source->lists()) {
      if (std::count(listIds->begin(), listIds->end(), list.id)) own.push_back(list.id);
    }
    if (!own.empty()) asks.emplace_back(source, std::move(own));
  }
  // Reached for an empty request, for ids no source knows, or without sources. The callback then
  // runs on the calling thread with an empty result.
  if (asks.empty()) {
    done(std::make_shared<SharedReminders>());
    return;
  }
  // Answers come on any thread, in any order; they are joined in the
  // sources' order, and the last one delivers.
  struct Answers {
    explicit Answers(size_t count, FetchCallback then)
        : waiting(count), parts(count), done(std::move(then)) {}
    nexil::Mutex mutex;
    size_t waiting GUARDED_BY(mutex);
    std::vector<Fetched> parts GUARDED_BY(mutex);
    const FetchCallback done;  // by the last answer alone
  };
  auto fetched = std::make_shared<Answers>(asks.size(), std::move(done));
  for (size_t i = 0; i < asks.size(); ++i) {
    // The index is captured by value and names the slot for this answer, so the order of arrival
    // doesn't matter. The ids passed along belong to a local vector and are valid only until this
    // method returns.
    asks[i].first->fetchReminders(asks[i].second, [fetched, i](Fetched part) {
      std::vector<Fetched> parts;
      {
        nexil::MutexLock lock(fetched->mutex);
        fetched->parts[i] = std::move(part);
        if (--fetched->waiting > 0) return;
        parts = std::move(fetched->parts);
      }
      fetched->done(std::make_shared<JoinedReminders>(std::move(parts)));
    });
  }
}

// A new reminder needs a list that some source holds. For an existing one, an unset or unknown
// list is left to the source that already has it.
Status StoreUnion::save(Reminder& reminder) {
  ReminderStore* to = reminder.calendarId ? ownerOfList(*reminder.calendarId) : nullptr;
  if (reminder.id.empty()) {
    if (!to) return Status::notFound("The list no longer exists.");
    return to->save(reminder);
  }
  ReminderStore* from = ownerOfReminder(reminder.id);
  if (!from) return Status::notFound("The reminder no longer exists.");
  if (!to || to == from) return from->save(reminder);

  const Reminder original = reminder;
  Reminder moved = reminder;
  // An empty id makes the new source treat the copy as a new reminder. Its save writes the id it
  // assigns into moved, which is how removeCopy can find the copy again.
  moved.id.clear();
  moved.externalId.reset();
  if (Status s = moveByCopy({.copy = [&] { return to->save(moved); },
                             .removeOriginal = [&] { return from->remove(original); },
                             .removeCopy = [&] { return to->remove(moved); },
                             .newPlace = "the new list",
                             .oldPlace = "the old list"});
      !s.ok()) {
    return s;
  }
  // The caller's reminder is replaced only after the move succeeded. After a failed move it still
  // carries its old id.
  reminder = std::move(moved);
  return {};
}

Status StoreUnion::remove(const Reminder& reminder) {
  ReminderStore* from = ownerOfReminder(reminder.id);
  if (!from) return Status::notFound("The reminder no longer exists.");
  return from->remove(reminder);
}

void StoreUnion::setChangeObserver(std::function<void()> onChange) {
  // Each source gets its own copy of the callback, so it must not be moved from inside the loop.
  // The sources may call it from different threads.
  for (auto* source : sources_) source->setChangeObserver(onChange);
}

ReminderStore* StoreUnion::ownerOfList(const std::string& listId) {
  for (auto* source : sources_) {
    for (const auto& list : source->lists()) {
      if (list.id == listId) return source;
    }
  }
  return nullptr;
}

ReminderStore* StoreUnion::ownerOfReminder(const std::string& id) {
  for (auto* source : sources_) {
    if (source->reminder(id)) return source;
  }
  return nullptr;
}

}  // namespace tasklist
