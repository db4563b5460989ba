// inotify watches on the store's roots and on the list folders directly below
// them: what both the change notifications and the store's own "has anything
// changed since I last read?" check are built on. A root that does not exist
// yet is waited for through the nearest folder above it that does.
//
// Threads: one object is used by one thread at a time.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/linux/unique_fd.h"
#include "tasklist-bridge/linux/files/file_system.h"

namespace tasklist {

class FolderWatches {
 public:
  // `files` outlives the watches.
  FolderWatches(FileSystem& files, std::vector<std::string> roots);
  FolderWatches(const FolderWatches&) = delete;
  FolderWatches& operator=(const FolderWatches&) = delete;

  // Readable when events are queued; never blocks when read.
  int fd() const { return inotify_.get(); }

  // Watches every root and list folder there is now (for a missing root, the
  // folder above it), and drops the watches no longer wanted. A folder is
  // read only once it is watched, so one made meanwhile is either read or
  // told. False when one of them could not be watched (no inotify, too many
  // watches, folders made faster than they are watched).
  bool arm();

  // What changed in one watched folder.
  struct Change {
    bool whole = false;           // the folder itself, or too much to name: read it all
    std::set<std::string> names;  // the entries the events named
  };
  struct Events {
    bool relevant = false;                  // something the store reads may have changed
    bool overflow = false;                  // the kernel dropped events: anything may have
    std::map<std::string, Change> folders;  // by the root or list folder they are about
  };
  // Takes every event queued so far. An event is in the queue by the time
  // the system call that caused it returns, so after this, a change made
  // before the call has been seen.
  Events drain();

 private:
  struct Watch {
    int wd;
    std::string reportedAs;  // the root or list folder its events are reported for
  };
  struct Wanted {
    uint32_t mask;
    std::string reportedAs;
  };
  // What is to be watched now, by path: each root, the lists found in it,
  // and for a missing root the nearest folder above it.
  std::map<std::string, Wanted> wanted() const;

  FileSystem& files_;
  std::vector<std::string> roots_;
  nexil::UniqueFd inotify_;
  std::map<std::string, Watch> watches_;  // by the path watched
};

}  // namespace tasklist
