#include "platform/linux/socket_watch.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "platform/linux/inotify_events.h"

namespace nexil {
namespace {

// A folder on the way to the socket going away (removed, or moved, which
// leaves its watch on the folder now elsewhere).
constexpr uint32_t GONE_EVENTS = IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
// In the nearest folder: something made in it, or it going away.
constexpr uint32_t NEAREST_EVENTS = IN_CREATE | IN_MOVED_TO | GONE_EVENTS;

}  // namespace

std::string nearestExistingFolder(const std::string& path) {
  namespace fs = std::filesystem;
  fs::path folder = fs::path(path).parent_path();
  std::error_code error;
  while (!folder.empty() && folder != folder.root_path() && !fs::is_directory(folder, error)) {
    folder = folder.parent_path();
  }
  return folder.empty() ? std::string(".") : folder.string();
}

SocketWatch::SocketWatch(std::string socketPath)
    : socketPath_(std::move(socketPath)),
      socketFolder_(std::filesystem::path(socketPath_).parent_path().string()) {}

bool SocketWatch::start() {
  inotify_.reset(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (!inotify_.valid()) return false;
  arm();
  return true;
}

// Watches the nearest existing folder for what is made in it, and every
// folder above it for going away. A folder on the way made between the
// search and the watch is told by no event: so the search is made again
// once watched, until it finds the folder watched.
void SocketWatch::arm() {
  watchedFolder_.clear();  // watched again, even where it is the same path
  for (std::string nearest = nearestExistingFolder(socketPath_); nearest != watchedFolder_;
       nearest = nearestExistingFolder(socketPath_)) {
    for (int watch : watches_) inotify_rm_watch(inotify_.get(), watch);  // fails only for one gone
    watches_.clear();
    watchedFolder_ = nearest;
    std::filesystem::path folder(watchedFolder_);
    for (uint32_t events = NEAREST_EVENTS;; events = GONE_EVENTS) {
      // A folder removed between the search and here fails to be watched; the
      // folder above it, watched next, tells of it.
      int watch = inotify_add_watch(inotify_.get(), folder.c_str(), events);
      if (watch >= 0) watches_.push_back(watch);
      if (!folder.has_relative_path()) break;  // the root, or "."
      folder = folder.parent_path();
    }
  }
}

bool SocketWatch::socketExists() const {
  std::error_code error;
  return std::filesystem::exists(socketPath_, error);
}

bool SocketWatch::takeEvents() {
  bool appeared = false;
  bool rearm = false;
  readInotifyEvents(inotify_.get(), [&](const InotifyEvent& event) {
    if (event.mask & IN_Q_OVERFLOW) appeared = rearm = true;
    if (std::find(watches_.begin(), watches_.end(), event.watch) == watches_.end()) {
      return;  // the end of a watch given up
    }
    // A folder on the way went away: watch from further up until it is back.
    if (event.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) rearm = true;
    if (event.name.empty() || event.watch != watches_.front()) return;
    if (watchedFolder_ == socketFolder_) {
      appeared |= std::filesystem::path(socketPath_).filename() == event.name;
    } else {
      rearm = true;  // a folder on the way to the socket was made
    }
  });
  if (rearm) {
    arm();
    std::error_code error;
    appeared |= std::filesystem::exists(socketPath_, error);
  }
  return appeared;
}

}  // namespace nexil
