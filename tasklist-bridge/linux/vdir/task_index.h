// What the file store has read, kept in step in one place: each task file by
// path ("<root>/<list>/<file>"); each task by id, with the files holding it
// (the first by path is the one read, the others are copies); and the files
// skipped as unreadable, at the version skipped, so that each version is
// reported once. Bookkeeping only: nothing here touches a file.
#pragma once

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "tasklist-bridge/linux/files/safe_files.h"
#include "tasklist-bridge/linux/vdir/task_coding.h"

namespace tasklist {

// One task file as last read: the version read (its text is read again when
// it is written) and the task in it.
struct TaskFile {
  std::string name;
  FileKey key;
  std::shared_ptr<const StoredTask> task;
  bool copy = false;  // another file holds the same task (same UID) and wins

  const std::string& id() const { return task->id; }
  const std::string& listId() const { return task->listId; }
  Timestamp lastModified() const { return task->lastModified; }
};

class TaskIndex {
 public:
  TaskIndex() = default;
  TaskIndex(const TaskIndex&) = delete;  // it keeps a place in its own files
  TaskIndex& operator=(const TaskIndex&) = delete;

  using Files = std::map<std::string, TaskFile>;
  // What is known of one task id.
  struct Held {
    // The files holding it, by path; the first is the one read. Entries of
    // files_, whose nodes stay put, so that no path is kept twice.
    std::vector<Files::iterator> files;
    Timestamp lastModified{};  // as last told
  };
  // The ids a change touched, in any order, repeated: settle() then says
  // which file of each is read and which are copies.
  using Ids = std::vector<Held*>;

  // What is at `path` now: a task, or a file skipped at `key`.
  void put(std::string path, TaskFile task, Ids& touched);
  void skip(const std::string& path, FileKey key, Ids& touched);
  void forget(const std::string& path, Ids& touched);
  // Everything below `prefix` ("<root>/<list>/"), or all but the names in
  // `present`.
  void forgetUnder(const std::string& prefix, Ids& touched);
  void keepOnly(const std::string& prefix, const std::set<std::string>& present, Ids& touched);
  void settle(Ids& touched);
  // Room for `more` ids beyond those known, made before they come; at least
  // twice the room there was, so that list after list does not rehash them
  // all each time.
  void reserve(size_t more) { ids_.reserve(std::max(ids_.size() + more, 2 * ids_.size())); }

  // Whether the path was read or skipped, and whether at `key`.
  bool knows(const std::string& path) const;
  // Whether any path below `prefix` was.
  bool knowsUnder(const std::string& prefix) const;
  bool isAt(const std::string& path, const FileKey& key) const;
  // The file read for the task, or nullptr.
  const TaskFile* task(const std::string& id) const;
  const Files& files() const { return files_; }
  // `candidate` as the task's lastModified, made later than the last one
  // told for the id, so that a new version always differs.
  Timestamp nextLastModified(const std::string& id, Timestamp candidate) const;

 private:
  Files::iterator drop(Files::iterator file, Ids& touched);
  // The first file at or after `path`.
  Files::iterator placeOf(const std::string& path);

  Files files_;
  Files::iterator lastPut_ = files_.end();
  // Also of tasks no longer held; its values stay put, as Ids point at them.
  std::unordered_map<std::string, Held> ids_;
  std::map<std::string, FileKey> skipped_;
};

}  // namespace tasklist
