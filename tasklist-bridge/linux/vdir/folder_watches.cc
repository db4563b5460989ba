#include "tasklist-bridge/linux/vdir/folder_watches.h"

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

#include "platform/linux/socket_watch.h"
#include "tasklist-bridge/linux/files/file_system.h"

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

}  // namespace

std::vector<std::string> visibleEntries(FileSystem& files, const std::string& folder) {
  Fd fd;
  std::vector<FolderEntry> entries;
  std::vector<std::string> names;
  if (!files.openFolder(folder, fd).ok() || !files.list(fd.get(), entries).ok()) return names;
  for (auto& entry : entries) {
    if (entry.name[0] != '.') names.push_back(std::move(entry.name));
  }
  return names;
}

bool isFolder(FileSystem& files, const std::string& path) {
  struct stat s {};
  return files.statPath(path, false, s).ok() && S_ISDIR(s.st_mode);
}

std::string pathIn(const std::string& folder, const std::string& name) {
  std::string path;
  path.reserve(folder.size() + 1 + name.size());
  return path.append(folder).append("/").append(name);
}

bool isTaskFileName(const std::string& name) {
  return name.size() > 4 && name[0] != '.' && name.ends_with(".ics");
}

FolderWatches::FolderWatches(FileSystem& files, std::vector<std::string> roots)
    : files_(files), roots_(std::move(roots)), inotify_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}

FolderWatches::~FolderWatches() {
  if (inotify_ >= 0) close(inotify_);
}

bool FolderWatches::arm() {
  if (inotify_ < 0) return false;
  std::map<std::string, std::pair<uint32_t, std::string>> wanted;  // path -> mask, reported as
  for (const auto& root : roots_) {
    if (!isFolderOrLinkToOne(files_, root)) {
      wanted.try_emplace(nexil::nearestExistingFolder(root), ABOVE_EVENTS, root);
      continue;
    }
    wanted[root] = {ROOT_EVENTS, root};
    for (const auto& name : visibleEntries(files_, root)) {
      std::string list = pathIn(root, name);
      if (isFolder(files_, list)) wanted[list] = {LIST_EVENTS, list};
    }
  }
  for (auto it = watches_.begin(); it != watches_.end();) {
    auto want = wanted.find(it->first);
    if (want == wanted.end() || want->second.second != it->second.reportedAs) {
      inotify_rm_watch(inotify_, it->second.wd);  // fails only for a watch already gone
      it = watches_.erase(it);
    } else {
      ++it;
    }
  }
  bool all = true;
  for (const auto& [path, want] : wanted) {
    if (watches_.contains(path)) continue;
    int wd = inotify_add_watch(inotify_, path.c_str(), want.first);
    if (wd >= 0) {
      watches_[path] = {wd, want.second};
    } else {
      all = false;
    }
  }
  return all;
}

namespace {

// Beyond this many names, reading the folder again costs less than looking
// at each name.
constexpr size_t MOST_NAMES = 256;

}  // namespace

FolderWatches::Events FolderWatches::drain() {
  Events events;
  if (inotify_ < 0) return events;
  alignas(inotify_event) char buffer[65536];
  for (ssize_t n; (n = read(inotify_, buffer, sizeof buffer)) > 0;) {
    for (char* p = buffer; p < buffer + n;) {
      auto* event = reinterpret_cast<inotify_event*>(p);
      p += sizeof(inotify_event) + event->len;
      if (event->mask & IN_Q_OVERFLOW) events.overflow = events.relevant = true;
      auto watch = std::find_if(watches_.begin(), watches_.end(),
                                [&](const auto& w) { return w.second.wd == event->wd; });
      // A folder watched has gone: one made again under its name needs a new watch.
      if (event->mask & IN_IGNORED && watch != watches_.end()) {
        events.relevant = true;
        events.folders[watch->second.reportedAs].whole = true;
        watches_.erase(watch);
        continue;
      }
      // Our own and other tools' temporary files come and go unread.
      std::string name = event->len ? event->name : "";
      if (!name.empty() && (name[0] == '.' || name.ends_with(".tmp"))) continue;
      events.relevant = true;
      if (watch == watches_.end()) continue;
      Change& change = events.folders[watch->second.reportedAs];
      // No name: the folder itself (its mode, or it went away). A folder
      // made or gone inside it changes its lists.
      if (name.empty() || (event->mask & IN_ISDIR) || change.names.size() >= MOST_NAMES) {
        change.whole = true;
        change.names.clear();
      } else if (!change.whole) {
        change.names.insert(name);
      }
    }
  }
  return events;
}

}  // namespace tasklist
