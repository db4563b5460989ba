// KDE's task store, Akonadi: every collection of to-dos (local ones, and the
// CalDAV, Google and Exchange ones its resources sync), as a source of
// reminders.
//
// Tasks travel as iCalendar text (the payload's own form), read and written
// by the same code as task files. Akonadi refuses a modify whose revision is
// no longer the item's; a delete it takes blindly, and a partial fetch raises
// the revision, so before every write and delete the item is fetched whole
// and must still hold the text the change was made from. Collection rights
// are not enforced by the server, so the store refuses by them itself.
//
// Akonadi is used only while its server runs, never started: the client
// library would start it (and its database) on a desktop that does not use
// it. While it does not run the store has no lists, a write says why at once,
// and the lists come back when it starts. A server that runs but leaves a
// call unanswered for 15 s is asked nothing more until it answers a small
// question again; meanwhile what was read from it is kept.
//
// Threads: everything Akonadi runs on a Qt loop of the store's own
// (QtThread); each call of the interface is handed to it and waits there, so
// the store's state is touched by that thread alone.
#pragma once

#include <QObject>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "tasklist-bridge/linux/akonadi/akonadi_mapping.h"
#include "tasklist-bridge/linux/akonadi/qt_thread.h"
#include "tasklist-bridge/linux/ical/ical_task.h"
#include "tasklist-bridge/linux/ical/task_writes.h"
#include "tasklist-bridge/reminder_store.h"

class KJob;

namespace Akonadi {
class Item;
class Monitor;
class Session;
}  // namespace Akonadi

namespace tasklist {

class AkonadiStore final : public ReminderStore {
 public:
  // The store; `now` dates what it writes. It lives until the process ends.
  static std::unique_ptr<AkonadiStore> connect(WallClock now = systemNow);

  AccessStatus accessStatus() override { return AccessStatus::fullAccess; }
  void requestAccess(AccessCallback done) override { done(true, {}); }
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
  struct Task {
    int64_t item = 0;
    std::string text;  // the payload as Akonadi gave it
    std::shared_ptr<const ParsedTask> parsed;
  };
  struct TaskList {
    int64_t collection = 0;
    ReminderList info;
    std::vector<Task> tasks;
    bool read = false;
  };

  explicit AkonadiStore(WallClock now);

  // All run on the Qt thread.
  void watchServer();
  bool reachServer();
  void listen();
  void markStale(int64_t collection, int64_t item);
  void tell();
  void tellLater();
  bool finish(KJob* job, std::string& error);
  void probe();
  void readFailed(const std::string& what, const std::string& error);
  bool fetchWhole(int64_t id, Akonadi::Item& item, std::string& error);
  void readChanges();
  void readLists();
  void readTasks(TaskList& list);
  void readTask(TaskList& list, int64_t item);
  void readItem(int64_t item);
  void putTask(TaskList& list, const Akonadi::Item& item);
  TaskList* findList(const std::string& id);
  std::pair<TaskList*, const Task*> findTask(const std::string& id);
  Status stillAsRead(const Task& task, int& revision);
  Status changedMeanwhile(TaskList& list, int64_t item);
  Status createTask(TaskList& list, const std::string& text, int64_t& item);
  Status modifyTask(int64_t item, int revision, const std::string& text);
  Status removeTask(int64_t item);
  Status saveOnThread(Reminder& reminder);
  Status removeOnThread(const Reminder& reminder);

  QtThread qt_;
  const WallClock now_;
  QObject* context_ = nullptr;  // the receiver of Akonadi's signals, on the Qt thread
  Akonadi::Session* session_ = nullptr;
  Akonadi::Monitor* monitor_ = nullptr;
  std::function<void()> onChange_;
  bool running_ = false;
  bool listsChanged_ = true;
  bool tellPending_ = false;
  bool answering_ = true;  // false from a call that timed out until the probe is answered
  std::map<int64_t, std::set<int64_t>> staleItems_;  // item ids by collection
  std::vector<std::unique_ptr<TaskList>> lists_;
  TextStamps stamps_;
};

}  // namespace tasklist
