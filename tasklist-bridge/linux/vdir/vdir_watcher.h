// Tells when the iCalendar directories change, whoever changed them: inotify
// on the roots and the list folders, and a picture of what the store reads
// (the roots, the lists' folders and their modes, the task files and the
// title and colour files, by version). After each batch of events the parts
// of the picture the events are about are looked at again, and a change is
// reported once when any of them differs, so a save by temp file and rename
// is one notification, and temp files alone are none. A queue overflow
// retakes the whole picture and always notifies.
#pragma once

#include <sys/stat.h>

#include <functional>
#include <future>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tasklist-bridge/linux/files/safe_files.h"
#include "tasklist-bridge/linux/vdir/folder_watches.h"

namespace tasklist {

class VdirWatcher {
 public:
  // Watches from here on: every change made after construction is told,
  // once start has been called. onChange runs on the watcher's own thread.
  VdirWatcher(std::vector<std::string> roots, std::function<void()> onChange);
  ~VdirWatcher();

  // Starts the thread that takes the first picture and then tells changes.
  // What changed since construction may be in that picture already, and is
  // then told at once.
  void start();

  // Returns once the picture that later changes are told against has been
  // taken (the thread takes it, so that start-up does not wait for it).
  void waitUntilWatching() { watching_.wait(); }

  // What is seen of one path.
  struct Seen {
    FileKey key;      // of a file
    mode_t mode = 0;  // of a folder: whether it can be written
    bool operator==(const Seen&) const = default;
  };
  using Picture = std::map<std::string, Seen>;

 private:
  void run();
  Picture picture() const;
  // Looks again at what the events are about; true when any of it changed.
  bool lookAgain(Picture& picture, const FolderWatches::Events& events) const;

  std::vector<std::string> roots_;
  std::function<void()> onChange_;
  FolderWatches watches_;
  int stop_ = -1;  // eventfd that ends the thread
  std::promise<void> baselineTaken_;
  std::shared_future<void> watching_ = baselineTaken_.get_future().share();
  std::thread thread_;
};

}  // namespace tasklist
