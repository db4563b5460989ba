// The desktop's own task store, evolution-data-server: every enabled task
// list of its registry on the session bus (local lists, and the CalDAV,
// Google and other lists that GNOME Online Accounts brings in), as a source
// of reminders.
//
// Tasks travel as iCalendar text, read and written by the same code as task
// files, so a write changes only the properties that differ. EDS's own
// LAST-MODIFIED has whole seconds and a local list takes the last write, so
// a change is refused as a conflict when the task's text in EDS is no longer
// the text it was read from; a CalDAV list's server check (EDS's "out of
// sync") is a conflict too.
//
// Threads: EDS answers through the GLib main context, which a thread of the
// store's own runs; its signals (a list's tasks changed, a list came or went,
// a backend died) only mark what is to be read again and tell the observer.
// Every call of the interface may come from any thread; one mutex serialises
// them.
#pragma once

#include <libecal/libecal.h>
#include <libedataserver/libedataserver.h>

#include <map>
#include <memory>
#include <set>
#include <thread>

#include "platform/mutex.h"
#include "tasklist-bridge/linux/eds/eds_calls.h"
#include "tasklist-bridge/linux/eds/eds_signals.h"
#include "tasklist-bridge/linux/eds/glib_handles.h"
#include "tasklist-bridge/linux/ical/ical_task.h"
#include "tasklist-bridge/linux/ical/task_writes.h"
#include "tasklist-bridge/reminder_store.h"

namespace tasklist {

class EdsStore final : public ReminderStore {
 public:
  // The store; while EDS's registry cannot be reached on the session bus it
  // has no lists, and the registry is asked for again at each request.
  // `now` dates what it writes.
  static std::unique_ptr<EdsStore> connect(WallClock now = systemNow);
  ~EdsStore() override;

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
    std::string uid;
    std::string text;  // the VTODO as EDS gave it
    std::shared_ptr<const ParsedTask> parsed;
  };
  struct TaskList {
    std::string sourceUid;
    ReminderList info;
    EdsListClient eds;
    std::vector<Task> tasks;
    bool read = false;
    std::string unreachable;  // why the list could not be opened, while it cannot
  };

  EdsStore(OwnedMainLoop loop, WallClock now);

  bool reachRegistry() REQUIRES(mutex_);
  void readChanges() REQUIRES(mutex_);
  void readLists() REQUIRES(mutex_);
  Status openList(TaskList& list) REQUIRES(mutex_);
  void readTasks(TaskList& list) REQUIRES(mutex_);
  // `uid` is a copy: the task holding it may go.
  void readTask(TaskList& list, std::string uid) REQUIRES(mutex_);
  void putTask(TaskList& list, const std::string& uid, const std::string& text, Timestamp stamped)
      REQUIRES(mutex_);
  bool stillAsRead(TaskList& list, const Task& task) REQUIRES(mutex_);
  void closeList(TaskList& list) REQUIRES(mutex_);
  TaskList* findList(const std::string& id) REQUIRES(mutex_);
  std::pair<TaskList*, const Task*> findTask(const std::string& id) REQUIRES(mutex_);
  Status writeTask(TaskList& list, const std::string& fullText, bool create) REQUIRES(mutex_);
  Status changedMeanwhile(TaskList& list, const std::string& uid) REQUIRES(mutex_);
  Status removeTask(TaskList& list, const std::string& uid) REQUIRES(mutex_);
  static Status refuseIfUnreachable(const TaskList& list);

  OwnedMainLoop loop_;
  const WallClock now_;
  std::thread looper_;
  const std::unique_ptr<EdsSignals> signals_ = std::make_unique<EdsSignals>();

  // Held across calls into EDS that wait for it (opening a list waits up to
  // 15 s): the calls come one at a time from the command queue, and EDS's
  // signals take only their own mutex, so nothing else waits for it.
  nexil::Mutex mutex_;
  Owned<ESourceRegistry> registry_ GUARDED_BY(mutex_);
  bool toldUnreachable_ GUARDED_BY(mutex_) = false;
  std::vector<std::unique_ptr<TaskList>> lists_ GUARDED_BY(mutex_);
  TextStamps stamps_ GUARDED_BY(mutex_);
};

}  // namespace tasklist
