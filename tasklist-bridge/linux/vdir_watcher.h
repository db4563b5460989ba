// Tells when the iCalendar directories change, whoever changed them: inotify
// on the roots and the list folders, and after each batch of events a picture
// of what the store reads (the roots, the lists' folders and their modes, the
// task files and the title and colour files, by version). A change is reported
// once when that picture differs, so a save by temp file and rename is one
// notification, and temp files alone are none. A queue overflow rescans and
// always notifies.
#pragma once

#include <sys/stat.h>

#include <functional>
#include <future>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tasklist-bridge/linux/folder_watches.h"
#include "tasklist-bridge/linux/safe_files.h"

namespace tasklist {

class VdirWatcher {
 public:
  // onChange runs on the watcher's own thread.
  VdirWatcher(std::vector<std::string> roots, std::function<void()> onChange);
  ~VdirWatcher();

  // Returns once the picture that later changes are told against has been
  // taken (the thread takes it, so that start-up does not wait for it).
  void waitUntilWatching() { watching_.wait(); }

 private:
  struct Seen {
    FileKey key;      // of a file
    mode_t mode = 0;  // of a folder: whether it can be written
    bool operator==(const Seen&) const = default;
  };
  using Picture = std::map<std::string, Seen>;

  void run();
  Picture picture() const;

  std::vector<std::string> roots_;
  std::function<void()> onChange_;
  FolderWatches watches_;
  int stop_ = -1;  // eventfd that ends the thread
  std::promise<void> baselineTaken_;
  std::shared_future<void> watching_ = baselineTaken_.get_future().share();
  std::thread thread_;
};

}  // namespace tasklist
