#include "tasklist-bridge/linux/vdir_watcher.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>

namespace tasklist {

VdirWatcher::VdirWatcher(std::vector<std::string> roots, std::function<void()> onChange)
    : roots_(std::move(roots)), onChange_(std::move(onChange)), watches_(roots_) {
  stop_ = eventfd(0, EFD_CLOEXEC);
  watches_.arm();
  thread_ = std::thread([this] { run(); });
}

VdirWatcher::~VdirWatcher() {
  uint64_t one = 1;
  if (write(stop_, &one, sizeof one) < 0) {
    // The thread cannot be told; it ends with the process.
  }
  thread_.join();
  close(stop_);
}

VdirWatcher::Snapshot VdirWatcher::snapshot() const {
  Snapshot picture;
  auto take = [&](const std::string& path) {
    struct stat s {};
    if (lstat(path.c_str(), &s) == 0) {
      picture[path] = {s.st_ino, s.st_mtim.tv_sec * 1'000'000'000LL + s.st_mtim.tv_nsec, s.st_size};
    }
  };
  for (const auto& root : roots_) {
    for (const auto& list : visibleEntries(root)) {
      std::string folder = root + "/" + list;
      if (!isFolder(folder)) continue;
      picture[folder] = {};
      take(folder + "/displayname");
      take(folder + "/color");
      for (const auto& name : visibleEntries(folder)) {
        if (isTaskFileName(name)) take(folder + "/" + name);
      }
    }
  }
  return picture;
}

void VdirWatcher::run() {
  Snapshot last = snapshot();
  baselineTaken_.set_value();
  for (;;) {
    pollfd fds[2] = {{watches_.fd(), POLLIN, 0}, {stop_, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents) return;
    auto events = watches_.drain();
    if (!events.relevant) continue;
    watches_.arm();
    Snapshot now = snapshot();
    // After an overflow the events that were lost may have undone each other:
    // tell anyway.
    if (now != last || events.overflow) {
      last = std::move(now);
      onChange_();
    }
  }
}

}  // namespace tasklist
