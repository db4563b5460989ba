#include "tasklist-bridge/linux/vdir/vdir_watcher.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <thread>

#include "protocol/channel.h"
#include "tasklist-bridge/linux/process/thread_priority.h"
#include "tasklist-bridge/linux/vdir/vdir_layout.h"
#include "tasklist-bridge/log_line.h"

namespace tasklist {

VdirWatcher::VdirWatcher(FileSystem& files, std::vector<std::string> roots,
                         std::function<void()> onChange)
    : files_(files),
      roots_(std::move(roots)),
      onChange_(std::move(onChange)),
      watches_(files, roots_) {
  if (watches_.fd() < 0) {
    logLine("changes by other programs will not be announced: no inotify");
    // Fulfilled here because no thread will do it, and waitUntilWatching would otherwise block for
    // good. start returns early on the same test, so the promise is not set twice, which would
    // throw.
    baselineTaken_.set_value();
    return;
  }
  (void)watches_.arm();  // what cannot be watched now is tried again after each change
}

void VdirWatcher::start() {
  if (watches_.fd() < 0) return;
  const bool started = thread_.start(
      watches_.fd(), {.first = [this] { takeBaseline(); },
                      .readable = [this] { readEvents(); },
                      .failed = [] { logLine("stopped watching for changes: poll failed"); }});
  if (!started) {
    logLine("changes by other programs will not be announced: no eventfd");
    baselineTaken_.set_value();
  }
}

VdirWatcher::~VdirWatcher() {
  thread_.stop();
}

std::optional<VdirWatcher::PathState> VdirWatcher::fileState(const std::string& path) const {
  struct stat s {};
  if (!files_.statPath(path, false, s).ok()) return std::nullopt;
  return PathState{.key = keyOf(s)};
}

// Only the write bits are kept and the key stays empty: 0755 and 0711 both give 0200, while 0555
// gives 0 and so differs. The folder's own times are left out, since each temp file would alter
// them.
std::optional<VdirWatcher::PathState> VdirWatcher::folderState(const std::string& path) const {
  struct stat s {};
  if (!files_.statPath(path, true, s).ok()) return std::nullopt;
  return PathState{.mode = s.st_mode & 0222};
}

// What the store reads of one list folder. Its task files are looked at
// from the open folder: a lookup of one name each, not of their whole paths.
void VdirWatcher::addList(Snapshot& snapshot, const std::string& path) const {
  auto add = [&](const std::string& at, std::optional<PathState> state) {
    if (state) snapshot[at] = *state;
  };
  add(path, folderState(path));
  for (auto name : LIST_INFO_FILES) add(pathIn(path, name), fileState(pathIn(path, name)));
  Fd folder;
  std::vector<FolderEntry> entries;
  if (!files_.openFolder(path, folder).ok() || !files_.list(folder.get(), entries).ok()) return;
  for (const auto& entry : entries) {
    struct stat s {};
    if (isTaskFileName(entry.name) && files_.statAt(folder.get(), entry.name, s).ok()) {
      add(pathIn(path, entry.name), PathState{.key = keyOf(s)});
    }
  }
}

VdirWatcher::Snapshot VdirWatcher::takeSnapshot() const {
  Snapshot snapshot;
  for (const auto& root : roots_) {
    if (auto folder = folderState(root)) snapshot[root] = *folder;
    for (const auto& list : listsIn(files_, root)) addList(snapshot, pathIn(root, list));
  }
  return snapshot;
}

bool VdirWatcher::rescan(Snapshot& snapshot, const FolderWatches::Events& events) const {
  const bool aboutRoots =
      events.overflow || std::any_of(roots_.begin(), roots_.end(), [&](const auto& root) {
        return events.folders.contains(root);
      });
  if (aboutRoots) {
    Snapshot now = takeSnapshot();
    bool changed = now != snapshot;
    snapshot = std::move(now);
    return changed;
  }
  bool changed = false;
  auto update = [&](const std::string& path, std::optional<PathState> now) {
    auto before = snapshot.find(path);
    // Nothing to do when the path was absent and still is, or is there both times with equal
    // state.
    if (before == snapshot.end() ? !now : now && before->second == *now) return;
    changed = true;
    if (now) {
      snapshot[path] = *now;
    } else {
      snapshot.erase(before);
    }
  };
  for (const auto& [folder, change] : events.folders) {
    if (change.whole) {
      Snapshot now;
      addList(now, folder);
      auto own = now.extract(folder);
      update(folder, own ? std::optional(own.mapped()) : std::nullopt);
      // The slash keeps siblings out of the range: "list-2" sorts before "list/", so it is not
      // taken for an entry of "list".
      const std::string prefix = folder + "/";
      auto first = snapshot.lower_bound(prefix), last = first;
      while (last != snapshot.end() && last->first.starts_with(prefix)) ++last;
      if (!std::equal(first, last, now.begin(), now.end())) {
        changed = true;
        snapshot.erase(first, last);
        snapshot.merge(now);
      }
      continue;
    }
    for (const auto& name : change.names) {
      if (isReadInList(name)) update(pathIn(folder, name), fileState(pathIn(folder, name)));
    }
  }
  return changed;
}

// On the watcher's thread, first. The snapshot looks at every file the store
// reads, while the store reads them all for the parent's first request: it
// is taken on a thread of the lowest priority, so that it uses what cores the
// reading leaves and holds up none of it. Events meanwhile wait in the queue.
void VdirWatcher::takeBaseline() {
  std::thread([this] {
    lowerThisThreadsPriority();
    last_ = takeSnapshot();
  }).join();
  // A change made since the watches were placed may be in the snapshot
  // already, and would never show as a difference from it.
  FolderWatches::Events early = watches_.drain();
  baselineTaken_.set_value();
  if (early.relevant) {
    (void)watches_.arm();
    onChange_();
  }
}

// On the watcher's thread, each time events wait.
void VdirWatcher::readEvents() {
  // Drained before the files are looked at, so a change made during the rescan leaves an event for
  // the next call. rescan stands first in the condition below so that last_ is brought up to date
  // after an overflow too.
  auto events = watches_.drain();
  if (!events.relevant) return;
  (void)watches_.arm();
  // After an overflow the events that were lost may have undone each other:
  // tell anyway.
  if (rescan(last_, events) || events.overflow) onChange_();
}

}  // namespace tasklist
