/*
 * Watches folders of task lists with inotify and calls back when their contents differ from the
 * last look. Events only wake the thread from poll: it then renews the watches, takes a snapshot
 * and compares it with the previous one, so events that changed nothing stay silent. The roots and
 * the folders directly in them are covered, nothing deeper. The destructor stops the thread
 * through an eventfd and joins it, so the callback, which runs on that thread, must not destroy
 * the watcher.
 */
#include "tasklist-bridge/vdir_watcher.h"

#include <dirent.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>

namespace tasklist {
namespace {

constexpr uint32_t FOLDER_EVENTS = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                   IN_CLOSE_WRITE | IN_ATTRIB | IN_DELETE_SELF | IN_ONLYDIR;

bool endsWith(const std::string& s, const std::string& suffix) {
  return s.size() >= suffix.size() &&
         s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::vector<std::string> entries(const std::string& folder) {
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
  // lstat does not follow links, so a symlink to a folder does not count as a list.
  return lstat(path.c_str(), &s) == 0 && S_ISDIR(s.st_mode);
}

}  // namespace

bool isTaskFileName(const std::string& name) {
  return name.size() > 4 && name[0] != '.' && endsWith(name, ".ics");
}

VdirWatcher::VdirWatcher(std::vector<std::string> roots, std::function<void()> onChange)
    : roots_(std::move(roots)), onChange_(std::move(onChange)) {
  inotify_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  stop_ = eventfd(0, EFD_CLOEXEC);
  armWatches();
  thread_ = std::thread([this] { run(); });
}

VdirWatcher::~VdirWatcher() {
  uint64_t one = 1;
  if (write(stop_, &one, sizeof one) < 0) {
    // The thread cannot be told; it ends with the process.
  }
  thread_.join();
  close(inotify_);
  close(stop_);
}

void VdirWatcher::armWatches() {
  std::vector<std::string> folders;
  for (const auto& root : roots_) {
    folders.push_back(root);
    for (const auto& name : entries(root)) {
      if (isFolder(root + "/" + name)) folders.push_back(root + "/" + name);
    }
  }
  for (const auto& folder : folders) {
    if (watches_.contains(folder)) continue;
    int wd = inotify_add_watch(inotify_, folder.c_str(), FOLDER_EVENTS | IN_DONT_FOLLOW);
    // A folder that could not be watched stays out of the map, so the next call tries it again.
    if (wd >= 0) watches_[folder] = wd;
  }
  std::erase_if(watches_, [&](const auto& w) { return !isFolder(w.first); });
}

VdirWatcher::Snapshot VdirWatcher::snapshot() const {
  Snapshot picture;
  auto take = [&](const std::string& path) {
    struct stat s {};
    if (lstat(path.c_str(), &s) == 0) {
      // The inode can give away a file replaced by rename even when time and size are equal. A
      // time of 1.5 s is kept as 1500000000 ns.
      picture[path] = {s.st_ino, s.st_mtim.tv_sec * 1'000'000'000LL + s.st_mtim.tv_nsec, s.st_size};
    }
  };
  for (const auto& root : roots_) {
    for (const auto& list : entries(root)) {
      std::string folder = root + "/" + list;
      if (!isFolder(folder)) continue;
      // The blank entry makes the coming or going of an empty list a difference too.
      picture[folder] = {};
      take(folder + "/displayname");
      take(folder + "/color");
      for (const auto& name : entries(folder)) {
        if (isTaskFileName(name)) take(folder + "/" + name);
      }
    }
  }
  return picture;
}

void VdirWatcher::run() {
  Snapshot last = snapshot();
  alignas(inotify_event) char buffer[65536];
  for (;;) {
    pollfd fds[2] = {{inotify_, POLLIN, 0}, {stop_, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents) return;
    bool relevant = false;
    bool overflow = false;
    // The descriptor is non-blocking, so read returns -1 once the queue is empty, which ends the
    // loop.
    for (ssize_t n; (n = read(inotify_, buffer, sizeof buffer)) > 0;) {
      for (char* p = buffer; p < buffer + n;) {
        auto* event = reinterpret_cast<inotify_event*>(p);
        p += sizeof(inotify_event) + event->len;
        std::string name = event->len ? event->name : "";
        if (event->mask & IN_Q_OVERFLOW) overflow = relevant = true;
        // An overflow event carries no name, so it has to be noted before this line skips it.
        if (name.empty() || name[0] == '.' || endsWith(name, ".tmp")) continue;
        relevant = true;
      }
    }
    if (!relevant) continue;
    // Watches come first: a file put into a new folder before its watch is caught by the snapshot,
    // and a later one raises an event.
    armWatches();
    Snapshot now = snapshot();
    // After an overflow the events that were lost may have undone each other:
    // tell anyway.
    if (now != last || overflow) {
      last = std::move(now);
      onChange_();
    }
  }
}

}  // namespace tasklist
