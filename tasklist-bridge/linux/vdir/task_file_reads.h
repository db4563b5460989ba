// Reading a batch of task files and parsing them, or taking them from what an
// earlier run read (task_cache.h): a first read of a large list goes on
// several threads, each taking a few files at a time.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tasklist-bridge/linux/files/safe_files.h"
#include "tasklist-bridge/linux/vdir/task_cache.h"
#include "tasklist-bridge/linux/vdir/task_coding.h"
#include "tasklist-bridge/status.h"

namespace tasklist {

struct TaskFileRead {
  FileKey key;
  Status status;
  bool fromCache = false;
  std::shared_ptr<const StoredTask> task;  // when it could be read
  std::vector<std::string> unreadable;     // what libical left out of it, to be told
  std::string why;                         // when it could not be read
};

// What the store knows of a task besides its id (its list and lastModified);
// runs on the reading threads, so it may only read what they share.
using CompleteTask = std::function<void(StoredTask& task, const FileKey& key)>;

// The files `names` of the folder, read and parsed, in the same order. A file
// still at the version the folder's `cache`, if any, holds is taken from it.
std::vector<TaskFileRead> readTaskFiles(SafeFiles& safe, int folder,
                                        const std::vector<std::string>& names,
                                        const CompleteTask& complete, const TaskCache* cache);

}  // namespace tasklist
