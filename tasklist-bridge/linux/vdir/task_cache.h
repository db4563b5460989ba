// What an earlier run read of a list: each task file's version and the task
// parsed from it, kept in a file of the user's cache folder, one for each list. A fresh start
// takes a task from it only while the file is still at that version (inode,
// modification and change times, size: the change time moves on every write
// and nobody can set it), and parses the rest. So a start after a few changes
// parses only those files, where a large store otherwise costs a parse of
// every file at every start.
//
// A cache written by another build of this program, or with another libical,
// is not used: either may read a file differently. One that cannot be read
// whole, or whose checksum (CRC-32) differs, is not used either; the store
// then parses every file, as without one.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "tasklist-bridge/linux/files/file_system.h"
#include "tasklist-bridge/linux/files/safe_files.h"
#include "tasklist-bridge/linux/vdir/task_coding.h"

namespace tasklist {

// What makes this process read files as it does: the program's file and
// libical's, each by device, inode, size and modification time.
std::string programIdentity(FileSystem& files);

// The name of the cache file of the list folder at `path`, the same from run
// to run.
std::string cacheNameFor(const std::string& path);

class TaskCache {
 public:
  TaskCache() = default;
  // The cache in `file` when it was written by a program of `identity`;
  // otherwise, also when there is none, an empty one.
  static TaskCache load(FileSystem& files, const std::string& file, const std::string& identity);

  // The task of the list's file `name` as cached (its id and its bytes, as
  // StoredTask holds them), when the file is still at `key`. Reads only, so
  // any thread may call it; the views last as long as the cache.
  struct Found {
    std::string_view id, coded;
  };
  std::optional<Found> find(const std::string& name, const FileKey& key) const;
  bool knows(const std::string& name) const { return entries_.contains(name); }
  size_t size() const { return entries_.size(); }

  struct Entry {
    std::string name;
    FileKey key;
    std::shared_ptr<const StoredTask> task;
  };
  // Replaces the cache in `file` whole: written beside it, synced and renamed
  // over it, so that a crash leaves the old one or the new one. The folder is
  // made if missing, private to the user, like the file; temporary files of
  // writers ended in the middle, ten minutes old by `now`, are removed.
  static Status write(FileSystem& files, const std::string& file, const std::string& identity,
                      const std::vector<Entry>& entries, Timestamp now);

 private:
  struct Cached {
    FileKey key;
    Found task;  // in bytes_
  };
  std::unique_ptr<const std::string> bytes_;
  std::unordered_map<std::string_view, Cached> entries_;  // names in bytes_
};

}  // namespace tasklist
