// Tells when the iCalendar directories change, whoever changed them: inotify
// on the roots and the list folders, and a snapshot of what the store reads
// (the roots, the lists' folders and their modes, the task files and the
// title and colour files, by version). After each batch of events the parts
// of the snapshot the events are about are rescanned, and a change is
// reported once when any of them differs, so a save by temp file and rename
// is one notification, and temp files alone are none. A queue overflow
// takes the whole snapshot again and always notifies.
#pragma once

#include <sys/stat.h>

#include <functional>
#include <future>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/watch_thread.h"
#include "tasklist-bridge/linux/files/safe_files.h"
#include "tasklist-bridge/linux/vdir/folder_watches.h"

namespace tasklist {

class VdirWatcher {
 public:
  // Watches from here on: every change made after construction is told,
  // once start has been called. onChange runs on the watcher's own thread.
  // `files` outlives the watcher and is used from its thread too.
  VdirWatcher(FileSystem& files, std::vector<std::string> roots, std::function<void()> onChange);
  ~VdirWatcher();

  // Starts the thread that takes the first snapshot and then tells changes.
  // What changed since construction may be in that snapshot already, and is
  // then told at once.
  void start();

  // Returns once the snapshot that later changes are told against has been
  // taken (the thread takes it, so that start-up does not wait for it).
  void waitUntilWatching() { watching_.wait(); }

  // The state of one path that the store's reading depends on.
  struct PathState {
    FileKey key;      // of a file
    mode_t mode = 0;  // of a folder: whether it can be written
    bool operator==(const PathState&) const = default;
  };
  using Snapshot = std::map<std::string, PathState>;

 private:
  void takeBaseline();
  void readEvents();
  Snapshot takeSnapshot() const;
  // What the events are about, in the snapshot; true when any of it changed.
  bool rescan(Snapshot& snapshot, const FolderWatches::Events& events) const;
  std::optional<PathState> fileState(const std::string& path) const;
  std::optional<PathState> folderState(const std::string& path) const;
  void addList(Snapshot& snapshot, const std::string& path) const;

  FileSystem& files_;
  std::vector<std::string> roots_;
  std::function<void()> onChange_;
  FolderWatches watches_;
  Snapshot last_;  // what the last events were compared with; the thread's own
  std::promise<void> baselineTaken_;
  std::shared_future<void> watching_ = baselineTaken_.get_future().share();
  nexil::WatchThread thread_;  // last: it ends before what it uses goes
};

}  // namespace tasklist
