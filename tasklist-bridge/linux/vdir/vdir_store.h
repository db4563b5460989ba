// The reminders store on Linux: directories of iCalendar files, the layout
// that vdirsyncer syncs with CalDAV servers and khal and todoman read.
//
// Each root is a source; each folder directly below a root is a list (its
// `displayname` and `color` files give its title and colour); each `.ics`
// file in a list holds one task (VTODO). A refresh reads again only what
// inotify saw change since the last read: the files it names, or a whole
// folder when it names none, each file only when its version changed. So a
// save costs the reading of the one file saved. Ids are looked up in an index
// kept with what was read; they never become paths.
//
// Threads: every call may come from any thread; one mutex serialises them.
// The change observer runs on the watcher's own thread.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "tasklist-bridge/linux/files/file_system.h"
#include "tasklist-bridge/linux/files/safe_files.h"
#include "tasklist-bridge/linux/ical/ical_task.h"
#include "tasklist-bridge/linux/vdir/folder_watches.h"
#include "tasklist-bridge/reminder_store.h"

namespace tasklist {

class VdirWatcher;

class VdirStore final : public ReminderStore {
 public:
  // Without any root the status is notDetermined, and requestAccess creates
  // the roots, each with one list "Reminders"; a root missing beside others
  // is followed once it appears. `files` outlives the store; `now` dates
  // what it writes.
  VdirStore(std::vector<std::string> roots, FileSystem& files, WallClock now = systemNow);
  ~VdirStore() override;

  // NEXIL_REMINDERS_DIR (colon-separated roots), else
  // $XDG_DATA_HOME/nexil/reminders (XDG_DATA_HOME: ~/.local/share).
  static std::vector<std::string> rootsFromEnvironment();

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
  // One task file as last read: its version (key and text from one open
  // file) and the task in it, shared with what fetches hand out, so never
  // changed in place. Its reminder also carries what the store knows (id,
  // list, lastModified).
  struct TaskFile {
    std::string name;
    FileVersion version;
    std::shared_ptr<const ParsedTask> parsed;
    bool copy = false;  // another file holds the same task (same UID) and wins

    const std::string& id() const { return parsed->reminder.id; }
    const std::string& listId() const { return *parsed->reminder.calendarId; }
    Timestamp lastModified() const { return *parsed->reminder.lastModified; }
  };

  using Changes = std::map<std::string, FolderWatches::Change>;
  using Ids = std::vector<std::string>;  // the ids a read changed, in any order, repeated

  // All REQUIRE mutex_.
  void readChanges();
  // Reads every list folder, or with `only` just what changed in them; what
  // was read before and has not changed stays as it is.
  void scan(const Changes* only = nullptr);
  void tellIfRemoved(const std::string& path, int root);
  bool scanChanged(const Changes& only, Ids& touched);
  void readListInfo(List& list, int folder);
  void readList(const List& list, int folder, Ids& touched);
  void readNamed(const List& list, int folder, const std::set<std::string>& names, Ids& touched);
  bool isCurrent(const std::string& path, int folder, const std::string& name);
  void readFiles(const List& list, int folder, const std::vector<std::string>& names, Ids& touched);
  void putTask(const std::string& path, TaskFile task, Ids& touched);
  std::map<std::string, TaskFile>::iterator dropTask(std::map<std::string, TaskFile>::iterator it,
                                                     Ids& touched);
  void dropTasksUnder(const std::string& prefix, Ids& touched);
  void markCopies(Ids& touched);
  const TaskFile* taskOf(const std::string& id) const;
  Status openList(const List& list, Fd& folder);
  const List* findList(const std::string& id) const;
  Status create(const List& list, const std::string& text, Timestamp now, std::string& name);
  Status move(const TaskFile& task, const List& from, const List& to, const std::string& text,
              Timestamp notBefore);
  Timestamp nextLastModified(const std::string& id, Timestamp candidate) const;
  std::string pathOf(const List& list) const;

  FileSystem& files_;
  SafeFiles safe_;
  const WallClock now_;
  const std::vector<std::string> roots_;

  std::mutex mutex_;             // guards everything below
  std::vector<Source> sources_;  // one per root, worked out once
  FolderWatches changes_;
  bool watchedAll_ = false;  // every folder is watched, so no event means no change
  bool scanned_ = false;
  std::vector<List> lists_;
  std::map<std::string, TaskFile> tasks_;  // by path below the roots ("<root>/<list>/<file>")
  struct Held {
    std::vector<std::string> paths;  // the files holding it, by path; the first is the one read
    Timestamp lastModified{};        // as last told, so a new version always differs
  };
  std::map<std::string, Held> ids_;         // by reminder id, also of those no longer held
  std::map<std::string, FileKey> skipped_;  // files skipped, so each version is reported once
  std::set<std::string> unreadable_;        // folders already reported as unreadable
  std::set<std::string> removedRoots_;      // roots already reported as removed
  std::function<void()> onChange_;
  std::unique_ptr<VdirWatcher> watcher_;
};

}  // namespace tasklist
