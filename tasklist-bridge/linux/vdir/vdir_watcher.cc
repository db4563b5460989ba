#include "tasklist-bridge/linux/vdir/vdir_watcher.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <optional>

#include "protocol/channel.h"

namespace tasklist {

VdirWatcher::VdirWatcher(std::vector<std::string> roots, std::function<void()> onChange)
    : roots_(std::move(roots)), onChange_(std::move(onChange)), watches_(roots_) {
  stop_ = eventfd(0, EFD_CLOEXEC);
  if (stop_ < 0 || watches_.fd() < 0) {
    nexil::log("[tasklist-bridge] changes by other programs will not be announced: no inotify");
    baselineTaken_.set_value();
    return;
  }
  (void)watches_.arm();  // what cannot be watched now is tried again after each change
}

void VdirWatcher::start() {
  if (stop_ >= 0 && watches_.fd() >= 0) thread_ = std::thread([this] { run(); });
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

namespace {

std::optional<VdirWatcher::Seen> fileSeen(const std::string& path) {
  struct stat s {};
  if (lstat(path.c_str(), &s) != 0) return std::nullopt;
  return VdirWatcher::Seen{.key = keyOf(s)};
}

std::optional<VdirWatcher::Seen> folderSeen(const std::string& path) {
  struct stat s {};
  if (stat(path.c_str(), &s) != 0) return std::nullopt;
  return VdirWatcher::Seen{.mode = s.st_mode & 0222};
}

// What the store reads of one list folder.
void addList(VdirWatcher::Picture& seen, const std::string& path) {
  auto add = [&](const std::string& at, std::optional<VdirWatcher::Seen> what) {
    if (what) seen[at] = *what;
  };
  add(path, folderSeen(path));
  add(pathIn(path, "displayname"), fileSeen(pathIn(path, "displayname")));
  add(pathIn(path, "color"), fileSeen(pathIn(path, "color")));
  for (const auto& name : visibleEntries(path)) {
    if (isTaskFileName(name)) add(pathIn(path, name), fileSeen(pathIn(path, name)));
  }
}

}  // namespace

VdirWatcher::Picture VdirWatcher::picture() const {
  Picture seen;
  for (const auto& root : roots_) {
    if (auto folder = folderSeen(root)) seen[root] = *folder;
    for (const auto& list : visibleEntries(root)) {
      std::string path = pathIn(root, list);
      if (isFolder(path)) addList(seen, path);
    }
  }
  return seen;
}

bool VdirWatcher::lookAgain(Picture& picture, const FolderWatches::Events& events) const {
  const bool aboutRoots =
      events.overflow || std::any_of(roots_.begin(), roots_.end(), [&](const auto& root) {
        return events.folders.contains(root);
      });
  if (aboutRoots) {
    Picture now = this->picture();
    bool changed = now != picture;
    picture = std::move(now);
    return changed;
  }
  bool changed = false;
  auto update = [&](const std::string& path, std::optional<Seen> now) {
    auto before = picture.find(path);
    if (before == picture.end() ? !now : now && before->second == *now) return;
    changed = true;
    if (now) {
      picture[path] = *now;
    } else {
      picture.erase(before);
    }
  };
  for (const auto& [folder, change] : events.folders) {
    if (change.whole) {
      Picture now;
      addList(now, folder);
      auto own = now.extract(folder);
      update(folder, own ? std::optional(own.mapped()) : std::nullopt);
      const std::string prefix = folder + "/";
      auto first = picture.lower_bound(prefix), last = first;
      while (last != picture.end() && last->first.starts_with(prefix)) ++last;
      if (!std::equal(first, last, now.begin(), now.end())) {
        changed = true;
        picture.erase(first, last);
        picture.merge(now);
      }
      continue;
    }
    for (const auto& name : change.names) {
      if (isTaskFileName(name) || name == "displayname" || name == "color") {
        update(pathIn(folder, name), fileSeen(pathIn(folder, name)));
      }
    }
  }
  return changed;
}

void VdirWatcher::run() {
  Picture last = picture();
  // A change made since the watches were placed may be in the picture
  // already, and would never show as a difference from it.
  FolderWatches::Events early = watches_.drain();
  baselineTaken_.set_value();
  if (early.relevant) {
    (void)watches_.arm();
    onChange_();
  }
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
    // After an overflow the events that were lost may have undone each other:
    // tell anyway.
    if (lookAgain(last, events) || events.overflow) onChange_();
  }
}

}  // namespace tasklist
