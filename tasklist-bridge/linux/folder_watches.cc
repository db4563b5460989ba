/*
 * Watches the root folders and their direct subfolders through one non-blocking inotify
 * descriptor. arm() adds a watch for each folder not yet in watches_, and drain() empties the
 * event queue and uses the same map to turn watch descriptors back into folder paths. When the
 * kernel drops a watch, drain() erases its entry, so that a later arm() can add the folder again.
 */
#include "tasklist-bridge/linux/folder_watches.h"

#include <dirent.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>

namespace tasklist {
namespace {

// The last two are flags for adding the watch, not events: a path that is no folder, or is itself
// a symbolic link, is refused, which agrees with the lstat in isFolder.
constexpr uint32_t FOLDER_EVENTS = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                   IN_CLOSE_WRITE | IN_MODIFY | IN_ATTRIB | IN_DELETE_SELF |
                                   IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW;

bool endsWith(const std::string& s, const std::string& suffix) {
  return s.size() >= suffix.size() &&
         s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

std::vector<std::string> visibleEntries(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* dir = opendir(folder.c_str())) {
    while (dirent* entry = readdir(dir)) {
      if (entry->d_name[0] != '.') names.emplace_back(entry->d_name);
    }
    closedir(dir);
  }
  return names;
}

bool isFolder(const std::string& path) {
  struct stat s {};
  return lstat(path.c_str(), &s) == 0 && S_ISDIR(s.st_mode);
}

bool isTaskFileName(const std::string& name) {
  return name.size() > 4 && name[0] != '.' && endsWith(name, ".ics");
}

FolderWatches::FolderWatches(std::vector<std::string> roots)
    : roots_(std::move(roots)), inotify_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}

FolderWatches::~FolderWatches() {
  if (inotify_ >= 0) close(inotify_);
}

bool FolderWatches::arm() {
  if (inotify_ < 0) return false;
  bool all = true;
  std::vector<std::string> folders;
  for (const auto& root : roots_) {
    folders.push_back(root);
    for (const auto& name : visibleEntries(root)) {
      if (isFolder(root + "/" + name)) folders.push_back(root + "/" + name);
    }
  }
  for (const auto& folder : folders) {
    if (watches_.contains(folder)) continue;
    int wd = inotify_add_watch(inotify_, folder.c_str(), FOLDER_EVENTS);
    if (wd >= 0) {
      watches_[folder] = wd;
    } else {
      all = false;
    }
  }
  // A path that is gone or no longer a folder loses its entry; otherwise the contains test above
  // would skip a folder made there later.
  std::erase_if(watches_, [&](const auto& w) { return !isFolder(w.first); });
  return all;
}

FolderWatches::Events FolderWatches::drain() {
  Events events;
  if (inotify_ < 0) return events;
  alignas(inotify_event) char buffer[65536];
  for (ssize_t n; (n = read(inotify_, buffer, sizeof buffer)) > 0;) {
    for (char* p = buffer; p < buffer + n;) {
      auto* event = reinterpret_cast<inotify_event*>(p);
      // len includes the padding after the name, so this lands on the next event; it must come
      // before the continue below.
      p += sizeof(inotify_event) + event->len;
      if (event->mask & IN_Q_OVERFLOW) events.overflow = events.relevant = true;
      // The folder has gone; one made again under its name needs a new watch.
      if (event->mask & IN_IGNORED) {
        std::erase_if(watches_, [&](const auto& w) { return w.second == event->wd; });
      }
      // Our own and other tools' temp files come and go unread.
      std::string name = event->len ? event->name : "";
      if (!name.empty() && (name[0] == '.' || endsWith(name, ".tmp"))) continue;
      events.relevant = true;
      // An overflow has descriptor -1 and an ignored watch was erased above, so both set relevant
      // without naming a folder.
      for (const auto& [folder, wd] : watches_) {
        if (wd == event->wd) events.folders.insert(folder);
      }
    }
  }
  return events;
}

}  // namespace tasklist
