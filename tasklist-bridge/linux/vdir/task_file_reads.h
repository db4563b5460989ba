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
  // When it could be read; what the store knows besides its id (its list
  // and lastModified) is the store's to fill in.
  std::shared_ptr<StoredTask> task;
  std::vector<std::string> unreadable;  // what libical left out of it, to be told
  std::string why;                      // when it could not be read
};

// Each read of a batch, with its place in it.
using TakeRead = std::function<void(size_t index, TaskFileRead& read)>;

// Reads and parses the files `names` of the folder; a file still at the
// version the folder's `cache`, if any, holds is taken from it. `take` gets
// each read in the order of `names`, on the calling thread, while other
// threads go on reading the next files.
void readTaskFiles(SafeFiles& safe, int folder, const std::vector<std::string>& names,
                   const TaskCache* cache, const TakeRead& take);

}  // namespace tasklist
