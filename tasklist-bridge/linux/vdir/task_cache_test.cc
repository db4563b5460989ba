/*
 * Writes caches to a temporary folder and loads them back, checking which are accepted, which are
 * refused and what stays on disk. The fixture gives each test two entries and a path whose folder
 * does not exist yet. File calls go through a FaultyFileSystem, which lets tests make one
 * operation fail or look at the calls made, while the tests damage and inspect the file directly.
 * Most loads pass "me", since any non-empty identity will do as long as write got the same.
 */
#include "tasklist-bridge/linux/vdir/task_cache.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tasklist-bridge/testing/faulty_file_system.h"
#include "tasklist-bridge/testing/succeeded.h"

namespace tasklist {
namespace {

namespace fs = std::filesystem;

std::shared_ptr<const StoredTask> taskTitled(const std::string& title) {
  ParsedTask parsed;
  parsed.reminder.title = title;
  parsed.uid = title + "@test";
  // The id, title and uid all differ, so a cache that mixed up id and coded bytes would not pass
  // holds.
  auto task = std::make_shared<StoredTask>(StoredTask{.id = "id-" + title});
  appendTask(parsed, task->coded);
  return task;
}

// Compares through the views in found, so the cache they came from must still be alive.
bool holds(const std::optional<TaskCache::Found>& found, const StoredTask& task) {
  return found && found->id == task.id && found->coded == task.coded;
}

class TaskCacheTest : public ::testing::Test {
 protected:
  PosixFileSystem real;
  FaultyFileSystem files{real};
  fs::path folder;
  std::string file;
  // The two keys differ in every field, and the second has a negative time and a size of zero, so
  // both ends of the number ranges go through the coding.
  const FileKey firstKey{.inode = 7, .modifiedNs = 1, .changedNs = 2, .size = 300};
  // An inode with its top bit set, as overlayfs gives.
  const FileKey secondKey{.inode = ~ino_t{0} - 1, .modifiedNs = -5, .changedNs = 9, .size = 0};
  std::vector<TaskCache::Entry> entries{{"a.ics", firstKey, taskTitled("A")},
                                        {"b.ics", secondKey, taskTitled("B")}};

  void SetUp() override {
    folder = fs::temp_directory_path() /
             ("task-cache-test-" + std::to_string(getpid()) + "-" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder);
    // "made" is deliberately not created here: the first write has to make it, which is what lets
    // a test check the mode it gets.
    file = (folder / "made" / "list.cache").string();
  }
  void TearDown() override { fs::remove_all(folder); }

  std::string bytes() {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
  }
  void overwrite(const std::string& text) { std::ofstream(file, std::ios::binary) << text; }
};

TEST_F(TaskCacheTest, ATaskIsTakenOnlyAtTheVersionCached) {
  ASSERT_TRUE(succeeded(TaskCache::write(files, file, "me", entries, systemNow())));
  const TaskCache cache = TaskCache::load(files, file, "me");
  EXPECT_EQ(cache.size(), 2u);
  EXPECT_TRUE(holds(cache.find("a.ics", firstKey), *entries[0].task));
  EXPECT_TRUE(holds(cache.find("b.ics", secondKey), *entries[1].task));
  FileKey touched = firstKey;
  // Only the change time moves, by one nanosecond; inode, modification time and size still match,
  // and that alone must make the entry unusable.
  touched.changedNs += 1;
  EXPECT_FALSE(cache.find("a.ics", touched));
  // A key that is in the cache, but under another name, must not match either.
  EXPECT_FALSE(cache.find("b.ics", firstKey));
  EXPECT_FALSE(cache.find("c.ics", firstKey));
  EXPECT_TRUE(cache.knows("a.ics"));
  EXPECT_FALSE(cache.knows("c.ics"));
}

// The program's file and libical's, each on a line of its own.
TEST(ProgramIdentity, NamesTheProgramAndLibical) {
  PosixFileSystem files;
  const std::string identity = programIdentity(files);
  EXPECT_EQ(std::count(identity.begin(), identity.end(), '\n'), 2) << identity;
  // Asked twice, the answer must be the same, or no cache would be accepted by the next run.
  EXPECT_EQ(programIdentity(files), identity);
}

// The folder and the file hold the user's tasks: for the user alone.
TEST_F(TaskCacheTest, TheCacheIsPrivate) {
  ASSERT_TRUE(succeeded(TaskCache::write(files, file, "me", entries, systemNow())));
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  // The mask drops the file type bits that st_mode also carries.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat((folder / "made").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST_F(TaskCacheTest, ACacheOfAnotherProgramOrNotWholeIsNotUsed) {
  ASSERT_TRUE(succeeded(TaskCache::write(files, file, "me", entries, systemNow())));
  const std::string whole = bytes();
  EXPECT_EQ(TaskCache::load(files, file, "another build").size(), 0u);
  EXPECT_EQ(TaskCache::load(files, file, "").size(), 0u);
  // Tries every proper prefix, from the empty file to one lacking just the last checksum byte.
  // Those under four bytes reach the size check, the longer ones the checksum.
  for (size_t size = 0; size < whole.size(); ++size) {
    overwrite(whole.substr(0, size));
    EXPECT_EQ(TaskCache::load(files, file, "me").size(), 0u) << size;
  }
  // load takes the last four bytes as the checksum, here the letters "more", while the real
  // checksum is counted as content.
  overwrite(whole + "more");
  EXPECT_EQ(TaskCache::load(files, file, "me").size(), 0u);
  // A letter changed in a UID reads as well as any: the checksum tells.
  std::string changed = whole;
  // The uid stands as plain text in the coded task, so one letter can be changed without
  // disturbing any length or the end mark.
  const size_t uid = changed.find("A@test");
  ASSERT_NE(uid, std::string::npos);
  changed[uid] = 'Z';
  overwrite(changed);
  EXPECT_EQ(TaskCache::load(files, file, "me").size(), 0u);
  // With the original bytes back the cache loads again, which shows that the refusals above came
  // from the content alone.
  overwrite(whole);
  EXPECT_EQ(TaskCache::load(files, file, "me").size(), 2u);
  // One far larger than any cache of ours is not read at all.
  fs::resize_file(file, (std::uintmax_t{1} << 30) + 1);
  // Drops the calls recorded by the loads above, which did read the file, so that the loop below
  // sees only those of the next load.
  files.takeCalls();
  EXPECT_EQ(TaskCache::load(files, file, "me").size(), 0u);
  for (const auto& call : files.takeCalls()) EXPECT_NE(call.operation, "readAll");
  fs::remove(file);
  EXPECT_EQ(TaskCache::load(files, file, "me").size(), 0u);
}

TEST_F(TaskCacheTest, AFailedWriteLeavesTheCacheBeforeIt) {
  ASSERT_TRUE(succeeded(TaskCache::write(files, file, "me", entries, systemNow())));
  const std::string before = bytes();
  // These are the steps after the temporary file exists, in the order write takes them. The hook
  // fails only the named one, so the unlink that cleans up still works.
  for (const std::string failing : {"writeAll", "sync", "rename"}) {
    files.setHook([&](const FaultyFileSystem::Call& call, size_t) {
      return call.operation == failing ? Status::failed("disk full") : Status();
    });
    // Writes one entry instead of two, so the bytes would differ from before if the old cache had
    // been replaced.
    EXPECT_FALSE(TaskCache::write(files, file, "me", {entries[0]}, systemNow()).ok()) << failing;
    files.reset();
    EXPECT_EQ(bytes(), before) << failing;
    // The one file left must be list.cache itself.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder / "made"), fs::directory_iterator()), 1)
        << "a temporary file is left after a failed " << failing;
  }
}

// A writer ended in the middle (the parent may kill the bridge) leaves its
// temporary file; the next write of that cache takes it away once it is
// surely not being written any more.
TEST_F(TaskCacheTest, WhatAnEndedWriterLeftIsRemovedLater) {
  ASSERT_TRUE(succeeded(TaskCache::write(files, file, "me", entries, systemNow())));
  const fs::path made = folder / "made";
  // Only the first is due for removal: the second is left fresh, the third belongs to another
  // cache and the fourth lacks the leading dot.
  const std::vector<std::string> left = {".list.cache.99999.tmp", ".list.cache.99998.tmp",
                                         ".other.cache.99999.tmp", "list.cache.99999.tmp"};
  for (const auto& name : left) {
    std::ofstream(made / name) << "half";
    // An hour is well past the ten minutes after which write takes a temporary file for abandoned.
    // The time must be set by hand, as a file just written carries the present one.
    const timespec hourAgo{.tv_sec = time(nullptr) - 3600, .tv_nsec = 0};
    const timespec times[2] = {hourAgo, hourAgo};
    if (name != left[1]) {
      ASSERT_EQ(utimensat(AT_FDCWD, (made / name).c_str(), times, 0), 0);
    }
  }
  ASSERT_TRUE(succeeded(TaskCache::write(files, file, "me", entries, systemNow())));
  EXPECT_FALSE(fs::exists(made / left[0]));
  for (size_t i = 1; i < left.size(); ++i) EXPECT_TRUE(fs::exists(made / left[i])) << left[i];
}

}  // namespace
}  // namespace tasklist
