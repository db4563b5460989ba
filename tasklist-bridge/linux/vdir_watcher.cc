/*
 * Runs a thread that sleeps in poll on the inotify descriptor and a stop eventfd, and compares a
 * fresh snapshot of the folders with the last one to decide whether to call the callback. The
 * constructor arms the watches before the thread takes its baseline, so a change made in between
 * is either in the baseline or still queued as an event. The destructor writes to the eventfd and
 * then joins.
 */
#include "tasklist-bridge/linux/vdir_watcher.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "protocol/channel.h"

namespace tasklist {

VdirWatcher::VdirWatcher(std::vector<std::string> roots, std::function<void()> onChange)
    : roots_(std::move(roots)), onChange_(std::move(onChange)), watches_(roots_) {
  stop_ = eventfd(0, EFD_CLOEXEC);
  if (stop_ < 0 || watches_.fd() < 0) {
    nexil::log("[tasklist-bridge] changes by other programs will not be announced: no inotify");
    // No thread will run to fulfil the promise, so without this waitUntilWatching() would block
    // for good.
    baselineTaken_.set_value();
    return;
  }
  (void)watches_.arm();  // what cannot be watched now is tried again after each change
  thread_ = std::thread([this] { run(); });
}

VdirWatcher::~VdirWatcher() {
  if (thread_.joinable()) {
    uint64_t one = 1;
    while (write(stop_, &one, sizeof one) < 0 && errno == EINTR) {
    }
    thread_.join();
  }
  if (stop_ >= 0) close(stop_);
}

VdirWatcher::Picture VdirWatcher::picture() const {
  Picture seen;
  auto file = [&](const std::string& path) {
    struct stat s {};
    if (lstat(path.c_str(), &s) == 0) seen[path] = {.key = keyOf(s)};
  };
  auto folder = [&](const std::string& path) {
    struct stat s {};
    // Only the write bits count: going from 0755 to 0555 turns 0200 into 0 and is a change, while
    // 0755 to 0700 stays 0200.
    if (stat(path.c_str(), &s) == 0) seen[path] = {.mode = s.st_mode & 0222};
  };
  for (const auto& root : roots_) {
    folder(root);
    for (const auto& list : visibleEntries(root)) {
      std::string path = pathIn(root, list);
      if (!isFolder(path)) continue;
      folder(path);
      file(pathIn(path, "displayname"));
      file(pathIn(path, "color"));
      for (const auto& name : visibleEntries(path)) {
        if (isTaskFileName(name)) file(pathIn(path, name));
      }
    }
  }
  return seen;
}

void VdirWatcher::run() {
  Picture last = picture();
  baselineTaken_.set_value();
  for (;;) {
    pollfd fds[2] = {{watches_.fd(), POLLIN, 0}, {stop_, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      nexil::log("[tasklist-bridge] stopped watching for changes: poll failed");
      return;
    }
    if (fds[1].revents) return;
    auto events = watches_.drain();
    if (!events.relevant) continue;
    (void)watches_.arm();
    // Taken after arm(), so a file added to a newly watched folder is either in this picture or
    // raises a later event.
    Picture now = picture();
    // After an overflow the events that were lost may have undone each other:
    // tell anyway.
    if (now != last || events.overflow) {
      last = std::move(now);
      onChange_();
    }
  }
}

}  // namespace tasklist
