#include "tasklist-bridge/linux/vdir/task_file_reads.h"

#include <sched.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "tasklist-bridge/linux/vdir/vdir_naming.h"

namespace tasklist {
namespace {

// Fewer files than this a thread of its own would not pay for.
constexpr size_t FILES_PER_THREAD = 256;
// Files a reading thread takes at a time.
constexpr size_t FILES_PER_TAKE = 32;

// As many as the cores this process may run on (a container's or taskset's
// share, not the machine's), two at least: on one core, one thread reads on
// while the other waits for the disk.
size_t readingThreads() {
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  const size_t cores = sched_getaffinity(0, sizeof cpus, &cpus) == 0
                           ? static_cast<size_t>(CPU_COUNT(&cpus))
                           : std::thread::hardware_concurrency();
  return std::clamp<size_t>(cores, 2, 4);
}

// The file's task from the cache, when the file is still at the version cached.
std::shared_ptr<StoredTask> cachedTask(FileSystem& files, int folder, const std::string& name,
                                       const TaskCache* cache, FileKey& key) {
  struct stat info {};
  if (!cache || !cache->knows(name) || !files.statAt(folder, name, info).ok() ||
      !S_ISREG(info.st_mode)) {
    return nullptr;
  }
  key = keyOf(info);
  auto found = cache->find(name, key);
  if (!found) return nullptr;
  return std::make_shared<StoredTask>(
      StoredTask{.id = std::string(found->id), .coded = std::string(found->coded)});
}

void readOne(SafeFiles& safe, int folder, const std::string& name, const CompleteTask& complete,
             const TaskCache* cache, TaskFileRead& read) {
  if (auto task = cachedTask(safe.files(), folder, name, cache, read.key)) {
    complete(*task, read.key);
    read.task = std::move(task);
    read.fromCache = true;
    return;
  }
  FileVersion version;
  read.status = safe.read(folder, name, version);
  read.key = version.key;
  if (!read.status.ok()) {
    read.why = read.status.message();
    return;
  }
  auto parsed = parseTaskFile(version.text);
  if (auto* why = std::get_if<std::string>(&parsed)) {
    read.why = std::move(*why);
    return;
  }
  ParsedTask& whole = std::get<ParsedTask>(parsed);
  // Coded where there is room already, then kept in a string of its size.
  thread_local std::string coded;
  coded.clear();
  appendTask(whole, coded);
  auto task = std::make_shared<StoredTask>(StoredTask{.id = idForUid(whole.uid), .coded = coded});
  complete(*task, read.key);
  read.task = std::move(task);
  read.unreadable = std::move(whole.unreadable);
}

}  // namespace

std::vector<TaskFileRead> readTaskFiles(SafeFiles& safe, int folder,
                                        const std::vector<std::string>& names,
                                        const CompleteTask& complete, const TaskCache* cache) {
  const size_t threads = names.size() < FILES_PER_THREAD ? 1 : readingThreads();
  if (threads > 1) prepareParsingOnThreads();
  std::vector<TaskFileRead> reads(names.size());
  // Each thread takes the next few files until none are left, so that a
  // thread slowed down (a busy core, a slow disk) holds up no other.
  std::atomic<size_t> next{0};
  auto work = [&] {
    for (size_t from; (from = next.fetch_add(FILES_PER_TAKE)) < names.size();) {
      for (size_t i = from; i < std::min(from + FILES_PER_TAKE, names.size()); ++i) {
        readOne(safe, folder, names[i], complete, cache, reads[i]);
      }
    }
  };
  std::vector<std::thread> helpers;
  for (size_t t = 1; t < threads; ++t) {
    helpers.emplace_back(work);
  }
  work();
  for (auto& helper : helpers) helper.join();
  return reads;
}

}  // namespace tasklist
