// Tells when the iCalendar directories change, whoever changed them: inotify
// on the roots and the list folders, and after each batch of events a stat of
// what the store reads. A change is reported once when that picture differs,
// so a save by temp file and rename is one notification, and temp files alone
// are none. A queue overflow rescans and always notifies.
#pragma once

#include <functional>
#include <future>
#include <map>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "tasklist-bridge/linux/folder_watches.h"

namespace tasklist {

class VdirWatcher {
 public:
  VdirWatcher(std::vector<std::string> roots, std::function<void()> onChange);
  ~VdirWatcher();

  // Returns once the picture that later changes are told against has been
  // taken (the thread takes it, so that start-up does not wait for it).
  void waitUntilWatching() { watching_.wait(); }

 private:
  using Snapshot = std::map<std::string, std::tuple<ino_t, int64_t, off_t>>;

  void run();
  Snapshot snapshot() const;

  std::vector<std::string> roots_;
  std::function<void()> onChange_;
  FolderWatches watches_;
  int stop_ = -1;  // eventfd that ends the thread
  std::promise<void> baselineTaken_;
  std::shared_future<void> watching_ = baselineTaken_.get_future().share();
  std::thread thread_;
};

}  // namespace tasklist
