#include "tasklist-bridge/linux/eds/eds_store.h"

#include <algorithm>
#include <set>

#include "protocol/channel.h"
#include "protocol/utf8.h"
#include "tasklist-bridge/copy_move.h"
#include "tasklist-bridge/linux/eds/eds_calls.h"
#include "tasklist-bridge/linux/eds/eds_mapping.h"
#include "tasklist-bridge/linux/eds/eds_signals.h"
#include "tasklist-bridge/linux/eds/glib_handles.h"
#include "tasklist-bridge/linux/ical/ical_dates.h"
#include "tasklist-bridge/linux/ical/ical_patch.h"
#include "tasklist-bridge/linux/ical/task_writes.h"
#include "tasklist-bridge/log_line.h"

namespace tasklist {
std::unique_ptr<EdsStore> EdsStore::connect(WallClock now) {
  OwnedMainLoop loop(g_main_loop_new(nullptr, FALSE));
  GMainLoop* running = loop.get();
  std::unique_ptr<EdsStore> store(new EdsStore(std::move(loop), std::move(now)));
  // EDS answers through the default main context: it must run meanwhile.
  store->looper_ = std::thread([running] { g_main_loop_run(running); });
  {
    nexil::MutexLock lock(store->mutex_);
    store->reachRegistry();
  }
  return store;
}

EdsStore::EdsStore(OwnedMainLoop loop, WallClock now)
    : loop_(std::move(loop)), now_(std::move(now)) {}

EdsStore::~EdsStore() {
  for (auto& list : lists_) closeList(*list);
  if (registry_) signals_->unfollowRegistry(registry_.get());
  registry_.reset();
  g_main_loop_quit(loop_.get());
  looper_.join();
}

// The registry may not be there yet: since evolution-data-server 3.58 a
// registry that has no owner on the bus is an error, no longer an empty one
// that fills later. Then it is asked for again at each request, and the first
// failure is told once.
bool EdsStore::reachRegistry() {
  if (registry_) return true;
  ErrorOut error;
  registry_.reset(e_source_registry_new_sync(nullptr, error.out()));
  if (!registry_) {
    if (!toldUnreachable_) {
      logLine("the desktop's task store does not answer (" + error.text() +
              "); it is asked again at each request");
      toldUnreachable_ = true;
    }
    return false;
  }
  if (toldUnreachable_) logLine("the desktop's task store answers now");
  if (!edsRegistryHasOwner()) {
    // Still a registry (an empty one, until the store comes): say why it is empty.
    logLine(std::string("the desktop's task store does not answer: nothing owns ") +
            EDS_REGISTRY_NAME +
            " on the session bus (inside a Flatpak sandbox the app needs --talk-name=" +
            EDS_REGISTRY_NAME + ")");
  }
  signals_->followRegistry(registry_.get());
  signals_->markListsChanged();
  return true;
}

void EdsStore::setChangeObserver(std::function<void()> onChange) {
  signals_->setObserver(std::move(onChange));
}

void EdsStore::refresh() {
  nexil::MutexLock lock(mutex_);
  readChanges();
}

void EdsStore::readChanges() {
  readLists();
  const std::map<std::string, std::set<std::string>> stale = signals_->takeStaleTasks();
  for (auto& list : lists_) {
    if (!list->read) {
      readTasks(*list);
    } else if (auto changed = stale.find(list->sourceUid); changed != stale.end()) {
      for (const auto& uid : changed->second) readTask(*list, uid);
    }
  }
}

// The enabled task lists of the registry; a list already open stays open.
void EdsStore::readLists() {
  if (!reachRegistry() || !signals_->takeListsChanged()) return;
  const std::set<std::string> dead = signals_->takeDeadLists();
  std::vector<std::unique_ptr<TaskList>> lists;
  const OwnedObjectList sources(
      e_source_registry_list_enabled(registry_.get(), E_SOURCE_EXTENSION_TASK_LIST));
  for (GList* item = sources.get(); item; item = item->next) {
    auto* source = E_SOURCE(item->data);
    const std::string uid = e_source_get_uid(source);
    auto known = std::find_if(lists_.begin(), lists_.end(),
                              [&](const auto& list) { return list && list->sourceUid == uid; });
    std::unique_ptr<TaskList> list =
        known != lists_.end() ? std::move(*known) : std::make_unique<TaskList>();
    list->sourceUid = uid;
    list->info = edsListInfo(registry_.get(), source);
    ReminderList& info = list->info;
    if (dead.count(uid)) closeList(*list);  // opened afresh below
    if (!list->eds.client) {
      Status s = openList(*list);
      if (!s.ok()) {
        logLine("cannot open the task list " + info.title + ": " + s.message());
      }
      list->unreachable = s.ok() ? "" : s.message();
    }
    // A list whose factory cannot be reached is not called read-only: a write
    // to it fails and says why (refuseIfUnreachable).
    info.allowsContentModifications =
        e_source_get_writable(source) &&
        (!list->eds.client || !e_client_is_readonly(E_CLIENT(list->eds.client.get())));
    lists.push_back(std::move(list));
  }
  for (auto& gone : lists_) {
    if (gone) closeList(*gone);
  }
  lists_ = std::move(lists);
}

Status EdsStore::openList(TaskList& list) {
  list.read = false;
  // Changes by anyone, from now on; the tasks there are now are read after.
  return edsOpenList(registry_.get(), list.sourceUid, list.info.title, *signals_, list.eds);
}

void EdsStore::closeList(TaskList& list) {
  edsCloseList(list.eds);
  list.read = false;
}

void EdsStore::readTasks(TaskList& list) {
  list.tasks.clear();
  list.read = true;
  if (!list.eds.client) return;
  std::map<std::string, EdsTaskText> byUid;
  if (Status s = edsReadTasks(list.eds.client.get(), byUid); !s.ok()) {
    logLine("cannot read " + list.info.title + ": " + s.message());
    return;
  }
  for (auto& [uid, found] : byUid) putTask(list, uid, found.text, found.stamped);
}

// Reads one task again: after our own write, when EDS says it changed, or
// before a write is judged. A text as it was is kept as parsed; a task EDS
// could not be asked about stays as it was read.
void EdsStore::readTask(TaskList& list, std::string uid) {
  std::optional<EdsTaskText> found;
  if (list.eds.client) {
    if (Status s = edsReadTask(list.eds.client.get(), uid, found); !s.ok()) {
      logLine("cannot read a task of " + list.info.title + ": " + s.message());
      return;
    }
  }
  auto known = std::find_if(list.tasks.begin(), list.tasks.end(),
                            [&](const Task& task) { return task.uid == uid; });
  if (known != list.tasks.end()) {
    if (found && known->text == found->text) return;
    list.tasks.erase(known);  // one task a UID: readTasks groups by UID
  }
  if (!found) return;  // gone
  putTask(list, uid, found->text, found->stamped);
}

void EdsStore::putTask(TaskList& list, const std::string& uid, const std::string& text,
                       Timestamp stamped) {
  auto parsed = parseTaskFile(edsWrapped(text));
  if (auto* why = std::get_if<std::string>(&parsed)) {
    logLine("skipping a task of " + list.info.title + ": " + *why);
    return;
  }
  auto task = std::make_shared<ParsedTask>(std::move(std::get<ParsedTask>(parsed)));
  for (const auto& what : task->unreadable) {
    logLine("a task of " + list.info.title +
            ": left out what libical cannot read: " + nexil::toValidUtf8(what));
  }
  const std::string id = edsReminderId(list.sourceUid, uid);
  task->reminder.id = id;
  task->reminder.calendarId = list.info.id;
  task->reminder.lastModified = stamps_.stampFor(id, text, stamped);
  list.tasks.push_back({uid, text, std::move(task)});
}

EdsStore::TaskList* EdsStore::findList(const std::string& id) {
  for (auto& list : lists_) {
    if (list->info.id == id) return list.get();
  }
  return nullptr;
}

std::pair<EdsStore::TaskList*, const EdsStore::Task*> EdsStore::findTask(const std::string& id) {
  for (auto& list : lists_) {
    for (const auto& task : list->tasks) {
      if (task.parsed->reminder.id == id) return {list.get(), &task};
    }
  }
  return {nullptr, nullptr};
}

std::vector<ReminderList> EdsStore::lists() {
  nexil::MutexLock lock(mutex_);
  readChanges();
  std::vector<ReminderList> infos;
  infos.reserve(lists_.size());
  for (const auto& list : lists_) infos.push_back(list->info);
  return infos;
}

std::optional<Reminder> EdsStore::reminder(const std::string& id) {
  if (!id.starts_with("eds-")) return std::nullopt;
  nexil::MutexLock lock(mutex_);
  readChanges();
  auto [list, task] = findTask(id);
  if (!task) return std::nullopt;
  // Read afresh: EDS tells another client's change a third of a second late,
  // and what a write's expectedLastModified is judged on must be what EDS
  // holds now.
  readTask(*list, task->uid);  // a copy: `task` goes with the read
  auto [stillThere, fresh] = findTask(id);
  if (!fresh) return std::nullopt;
  return fresh->parsed->reminder;
}

void EdsStore::fetchReminders(const std::optional<std::vector<std::string>>& listIds,
                              FetchCallback done) {
  std::vector<SharedReminder> found;
  {
    nexil::MutexLock lock(mutex_);
    readChanges();
    for (const auto& list : lists_) {
      if (listIds && std::count(listIds->begin(), listIds->end(), list->info.id) == 0) continue;
      for (const auto& task : list->tasks) {
        found.emplace_back(task.parsed, &task.parsed->reminder);  // shared, not copied
      }
    }
  }
  done(std::make_shared<SharedReminders>(std::move(found)));
}

Status EdsStore::writeTask(TaskList& list, const std::string& fullText, bool create) {
  return edsWriteTask(list.eds.client.get(), fullText, create, list.info.title);
}

// A local list takes the last write: the task is looked at just before
// writing, and must still be what the change was made from.
bool EdsStore::stillAsRead(TaskList& list, const Task& task) {
  std::optional<EdsTaskText> now;
  return edsReadTask(list.eds.client.get(), task.uid, now).ok() && now && now->text == task.text;
}

// The task is read again at once, so that reading again after the refusal
// sees the change, whenever EDS's signal about it comes.
Status EdsStore::changedMeanwhile(TaskList& list, const std::string& uid) {
  readTask(list, uid);
  return Status::conflict("Another program changed the reminder meanwhile; read it again.");
}

Status EdsStore::save(Reminder& reminder) {
  nexil::MutexLock lock(mutex_);
  readChanges();
  TaskList* list = reminder.calendarId ? findList(*reminder.calendarId) : nullptr;
  if (!list) return Status::notFound("The reminder's list no longer exists.");
  if (Status s = refuseIfUnreachable(*list); !s.ok()) return s;
  if (Status s = refuseIfReadOnly(list->info); !s.ok()) return s;
  Timestamp time = now_();

  std::string uid;
  if (reminder.id.empty()) {
    uid = OwnedText(g_uuid_string_random()).get();
    std::string text;
    if (Status s = newTaskWrite(reminder, uid, time, text); !s.ok()) return s;
    if (Status s = writeTask(*list, text, true); !s.ok()) return s;
  } else {
    const std::string id = reminder.id;
    auto [from, task] = findTask(id);
    if (!task) return Status::notFound("The reminder no longer exists.");
    if (Status s = refuseIfUnreachable(*from); !s.ok()) return s;
    if (Status s = refuseIfReadOnly(from->info); !s.ok()) return s;
    std::string updated;
    if (Status s = changedTaskWrite(reminder, edsWrapped(task->text), *task->parsed, time,
                                    "The task", updated);
        !s.ok()) {
      return s;
    }
    uid = task->uid;  // `task` goes with the next read of the list
    if (!stillAsRead(*from, *task)) return changedMeanwhile(*from, uid);
    if (from == list) {
      if (Status s = writeTask(*list, updated, false); !s.ok()) return s;
    } else {
      TaskList& old = *from;  // a structured binding, which clang 14's lambdas cannot take
      // moveByCopy calls these at once, on this thread: mutex_ is held.
      Status moved =
          moveByCopy({.copy = [&]() REQUIRES(mutex_) { return writeTask(*list, updated, true); },
                      .removeOriginal = [&]() REQUIRES(mutex_) { return removeTask(old, uid); },
                      .removeCopy = [&]() REQUIRES(mutex_) { return removeTask(*list, uid); },
                      .newPlace = list->info.title,
                      .oldPlace = old.info.title});
      if (!moved.ok()) {
        readTask(*list, uid);
        return moved;
      }
      readTask(*from, uid);
    }
  }
  readTask(*list, uid);
  auto [to, saved] = findTask(edsReminderId(list->sourceUid, uid));
  if (!saved) return Status::failed("The saved reminder could not be read back.");
  reminder = saved->parsed->reminder;
  return {};
}

Status EdsStore::remove(const Reminder& reminder) {
  nexil::MutexLock lock(mutex_);
  readChanges();
  auto [list, task] = findTask(reminder.id);
  if (!task) return {};
  if (Status s = refuseIfUnreachable(*list); !s.ok()) return s;
  if (Status s = refuseIfReadOnly(list->info); !s.ok()) return s;
  const std::string uid = task->uid;  // `task` goes with the next read of the list
  if (!stillAsRead(*list, *task)) return changedMeanwhile(*list, uid);
  if (Status s = removeTask(*list, uid); !s.ok()) return s;
  readTask(*list, uid);
  return {};
}

// A list whose calendar factory cannot be reached is not read-only: the
// write fails, and says why.
Status EdsStore::refuseIfUnreachable(const TaskList& list) {
  if (list.eds.client) return {};
  std::string why = list.unreachable.empty() ? "" : " (" + list.unreachable + ")";
  return Status::failed("The desktop's task store cannot be reached for " + list.info.title + why +
                        ".");
}

Status EdsStore::removeTask(TaskList& list, const std::string& uid) {
  return edsRemoveTask(list.eds.client.get(), uid);
}

}  // namespace tasklist
