// The reminders store on Linux: directories of iCalendar files, the layout
// that vdirsyncer syncs with CalDAV servers and khal and todoman read.
//
// Each root is a source; each folder directly below a root is a list (its
// `displayname` and `color` files give its title and colour); each `.ics`
// file in a list holds one task (VTODO). A refresh reads again only what
// inotify saw change since the last read: the files it names, or a whole
// folder when it names none, each file only when its version changed. So a
// save costs the reading of the one file saved. Ids are looked up in an index
// kept with what was read; they never become paths. Each task is kept as
// compact bytes (task_coding.h) and made whole only when it is read, and the
// file's text is read again when it is written: so 100,000 tasks take about
// 1.4 KB each. What the first read parses is kept for the next start
// (task_cache.h), so that a start parses only the files changed since.
//
// Threads: every call may come from any thread; one mutex serialises them.
// The change observer runs on the watcher's own thread; the cache is written
// on a thread of its own, joined when the store goes.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <thread>

#include "platform/mutex.h"
#include "tasklist-bridge/linux/files/file_system.h"
#include "tasklist-bridge/linux/files/safe_files.h"
#include "tasklist-bridge/linux/ical/ical_task.h"
#include "tasklist-bridge/linux/vdir/folder_watches.h"
#include "tasklist-bridge/linux/vdir/task_cache.h"
#include "tasklist-bridge/linux/vdir/task_index.h"
#include "tasklist-bridge/linux/vdir/vdir_config.h"
#include "tasklist-bridge/reminder_store.h"

namespace tasklist {

class VdirWatcher;

class VdirStore final : public ReminderStore {
 public:
  // Without any root the status is notDetermined, and requestAccess creates
  // the roots, each with one list "Reminders"; a root missing beside others
  // is followed once it appears. `files` outlives the store; `now` dates
  // what it writes.
  VdirStore(VdirConfig config, FileSystem& files, WallClock now = systemNow);
  ~VdirStore() override;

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
  // Before any other call, or from the thread that makes them.
  void setChangeObserver(std::function<void()> onChange) override;

 private:
  struct List {
    ReminderList info;
    size_t root;
    std::string folder;
  };
  using Changes = std::map<std::string, FolderWatches::Change>;
  using Ids = TaskIndex::Ids;

  void readChanges() REQUIRES(mutex_);
  // Reads every list folder, or with `only` just what changed in them; what
  // was read before and has not changed stays as it is.
  void scan(const Changes* only = nullptr) REQUIRES(mutex_);
  void tellIfRemoved(const std::string& path, int root) REQUIRES(mutex_);
  bool scanChanged(const Changes& only, Ids& touched) REQUIRES(mutex_);
  void readListInfo(List& list, int folder) REQUIRES(mutex_);
  void readList(const List& list, int folder, Ids& touched) REQUIRES(mutex_);
  void readNamed(const List& list, int folder, const std::set<std::string>& names, Ids& touched)
      REQUIRES(mutex_);
  bool isCurrent(const std::string& path, int folder, const std::string& name) REQUIRES(mutex_);
  // How many files readFiles took from the cache, and how many it parsed.
  struct ReadCounts {
    size_t fromCache = 0, parsed = 0;
  };
  ReadCounts readFiles(const List& list, int folder, const std::vector<std::string>& names,
                       Ids& touched, const TaskCache* cache = nullptr) REQUIRES(mutex_);
  // What was read of the lists whose cache was out of date, kept for the
  // next start on a thread of its own.
  void keepForNextStart() REQUIRES(mutex_);
  Status readCurrent(int folder, const TaskFile& task, FileVersion& current);
  static std::optional<ParsedTask> wholeTask(const TaskFile& task);
  Status openList(const List& list, Fd& folder);
  const List* findList(const std::string& id) const REQUIRES(mutex_);
  Status create(const List& list, const std::string& text, Timestamp now, std::string& name)
      REQUIRES(mutex_);
  Status move(const TaskFile& task, const FileVersion& current, int from, const List& to,
              const std::string& text, Timestamp notBefore) REQUIRES(mutex_);
  std::string pathOf(const List& list) const;

  FileSystem& files_;
  SafeFiles safe_;
  const WallClock now_;
  const VdirConfig config_;
  const std::vector<std::string>& roots_;  // config_'s
  const std::string cacheIdentity_;

  nexil::Mutex mutex_;
  std::vector<Source> sources_ GUARDED_BY(mutex_);  // one per root, worked out once
  FolderWatches changes_ GUARDED_BY(mutex_);
  // Every folder is watched, so no event means no change.
  bool watchedAll_ GUARDED_BY(mutex_) = false;
  bool scanned_ GUARDED_BY(mutex_) = false;
  std::vector<List> lists_ GUARDED_BY(mutex_);
  TaskIndex index_ GUARDED_BY(mutex_);
  std::set<std::string> unreadable_ GUARDED_BY(mutex_);    // folders already reported as unreadable
  std::set<std::string> removedRoots_ GUARDED_BY(mutex_);  // roots already reported as removed
  // While the first full read lasts, each list is read with its cache, and
  // the lists whose cache is out of date are noted, with when they were read.
  struct StaleCache {
    std::string prefix;  // "<root>/<list>/"
    Timestamp readAt;
  };
  bool firstRead_ GUARDED_BY(mutex_) = false;
  bool readBefore_ GUARDED_BY(mutex_) = false;
  std::vector<StaleCache> staleCaches_ GUARDED_BY(mutex_);
  // Writes the caches; joined before the store goes.
  std::thread cacheWriter_ GUARDED_BY(mutex_);
  std::function<void()> onChange_ GUARDED_BY(mutex_);
  // Destroyed only with mutex_ let go: its thread, which it joins, calls
  // the observer, and the observer may call the store.
  std::unique_ptr<VdirWatcher> watcher_ GUARDED_BY(mutex_);
};

}  // namespace tasklist
