#include "tasklist-bridge/linux/vdir/folder_watches.h"

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

#include "platform/linux/inotify_events.h"
#include "platform/linux/socket_watch.h"
#include "tasklist-bridge/linux/files/file_system.h"
#include "tasklist-bridge/linux/vdir/vdir_layout.h"

namespace tasklist {
namespace {

constexpr uint32_t CONTENT_EVENTS = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                    IN_CLOSE_WRITE | IN_MODIFY | IN_ATTRIB | IN_DELETE_SELF |
                                    IN_MOVE_SELF | IN_ONLYDIR;
// A root may be a link to where the user keeps the store; a list may not.
constexpr uint32_t ROOT_EVENTS = CONTENT_EVENTS;
constexpr uint32_t LIST_EVENTS = CONTENT_EVENTS | IN_DONT_FOLLOW;
// Above a root not made yet: only its making (or that of a folder on the way).
constexpr uint32_t ABOVE_EVENTS =
    IN_CREATE | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

bool isFolderOrLinkToOne(FileSystem& files, const std::string& path) {
  struct stat s {};
  return files.statPath(path, true, s).ok() && S_ISDIR(s.st_mode);
}

// Folders made faster than this many rounds of watching and reading are
// left to the next arm.
constexpr int MOST_ARM_ROUNDS = 100;

}  // namespace

FolderWatches::FolderWatches(FileSystem& files, std::vector<std::string> roots)
    : files_(files), roots_(std::move(roots)), inotify_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}

std::map<std::string, FolderWatches::Wanted> FolderWatches::wanted() const {
  std::map<std::string, Wanted> wanted;
  for (const auto& root : roots_) {
    if (!isFolderOrLinkToOne(files_, root)) {
      wanted.try_emplace(nexil::nearestExistingFolder(root), Wanted{ABOVE_EVENTS, root});
      continue;
    }
    wanted[root] = {ROOT_EVENTS, root};
    for (const auto& name : listsIn(files_, root)) {
      std::string list = pathIn(root, name);
      wanted[list] = {LIST_EVENTS, list};
    }
  }
  return wanted;
}

bool FolderWatches::arm() {
  if (!inotify_.valid()) return false;
  // A folder read before its watch is placed may gain an entry in between
  // that neither the reading nor the watch sees. So after each new watch the
  // folders are read again, until a reading finds nothing new to watch.
  std::set<std::string> failed;
  for (int round = 0; round < MOST_ARM_ROUNDS; ++round) {
    auto want = wanted();
    for (auto it = watches_.begin(); it != watches_.end();) {
      auto found = want.find(it->first);
      if (found == want.end() || found->second.reportedAs != it->second.reportedAs) {
        inotify_rm_watch(inotify_.get(), it->second.wd);  // fails only for a watch already gone
        it = watches_.erase(it);
      } else {
        ++it;
      }
    }
    bool added = false;
    for (const auto& [path, wish] : want) {
      if (watches_.contains(path) || failed.contains(path)) continue;
      int wd = inotify_add_watch(inotify_.get(), path.c_str(), wish.mask);
      if (wd >= 0) {
        watches_[path] = {wd, wish.reportedAs};
        added = true;
      } else {
        failed.insert(path);
      }
    }
    if (!added) return failed.empty();
  }
  return false;
}

namespace {

// Beyond this many names, reading the folder again costs less than looking
// at each name.
constexpr size_t MOST_NAMES = 256;

}  // namespace

FolderWatches::Events FolderWatches::drain() {
  Events events;
  if (!inotify_.valid()) return events;
  nexil::readInotifyEvents(inotify_.get(), [&](const nexil::InotifyEvent& event) {
    if (event.mask & IN_Q_OVERFLOW) events.overflow = events.relevant = true;
    auto watch = std::find_if(watches_.begin(), watches_.end(),
                              [&](const auto& w) { return w.second.wd == event.watch; });
    // A folder watched has gone: one made again under its name needs a new watch.
    if (event.mask & IN_IGNORED && watch != watches_.end()) {
      events.relevant = true;
      events.folders[watch->second.reportedAs].whole = true;
      watches_.erase(watch);
      return;
    }
    // Our own and other tools' temporary files come and go unread.
    const std::string name(event.name);
    if (!name.empty() && (name[0] == '.' || name.ends_with(".tmp"))) return;
    events.relevant = true;
    if (watch == watches_.end()) return;
    Change& change = events.folders[watch->second.reportedAs];
    // No name: the folder itself (its mode, or it went away). A folder
    // made or gone inside it changes its lists.
    if (name.empty() || (event.mask & IN_ISDIR) || change.names.size() >= MOST_NAMES) {
      change.whole = true;
      change.names.clear();
    } else if (!change.whole) {
      change.names.insert(name);
    }
  });
  return events;
}

}  // namespace tasklist
