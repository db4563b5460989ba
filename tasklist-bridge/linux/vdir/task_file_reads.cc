#include "tasklist-bridge/linux/vdir/task_file_reads.h"

#include <sched.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "platform/mutex.h"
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

void readOne(SafeFiles& safe, int folder, const std::string& name, const TaskCache* cache,
             TaskFileRead& read) {
  if (auto task = cachedTask(safe.files(), folder, name, cache, read.key)) {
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
  read.task = std::make_shared<StoredTask>(StoredTask{.id = idForUid(whole.uid), .coded = coded});
  read.unreadable = std::move(whole.unreadable);
}

}  // namespace

void readTaskFiles(SafeFiles& safe, int folder, const std::vector<std::string>& names,
                   const TaskCache* cache, const TakeRead& take) {
  std::vector<TaskFileRead> reads(names.size());
  if (names.size() < FILES_PER_THREAD) {
    for (size_t i = 0; i < names.size(); ++i) {
      readOne(safe, folder, names[i], cache, reads[i]);
      take(i, reads[i]);
    }
    return;
  }
  prepareParsingOnThreads();
  // The reading threads take the next few files until none are left, so that
  // a thread slowed down (a busy core, a slow disk) holds up no other; this
  // one takes what they read, in order, as it is done.
  const size_t batches = (names.size() + FILES_PER_TAKE - 1) / FILES_PER_TAKE;
  // Told under a mutex rather than by atomics alone, so that valgrind's
  // helgrind too sees each batch's reads handed over.
  nexil::Mutex mutex;
  nexil::CondVar batchDone;
  std::vector<bool> done(batches);  // under mutex
  std::atomic<size_t> next{0};
  auto batch = [&](size_t b) {
    return std::pair(b * FILES_PER_TAKE, std::min((b + 1) * FILES_PER_TAKE, names.size()));
  };
  auto work = [&] {
    for (size_t b; (b = next.fetch_add(1)) < batches;) {
      for (auto [i, end] = batch(b); i < end; ++i) {
        readOne(safe, folder, names[i], cache, reads[i]);
      }
      {
        const nexil::MutexLock lock(mutex);
        done[b] = true;
      }
      batchDone.signal();
    }
  };
  {
    const size_t threads = readingThreads();
    std::vector<std::jthread> readers;  // joined before what they use goes
    readers.reserve(threads);
    for (size_t t = 0; t < threads; ++t) readers.emplace_back(work);
    for (size_t b = 0; b < batches; ++b) {
      {
        nexil::MutexLock lock(mutex);
        while (!done[b]) batchDone.wait(mutex);
      }
      for (auto [i, end] = batch(b); i < end; ++i) take(i, reads[i]);
    }
  }
}

}  // namespace tasklist
