#include "tasklist-bridge/linux/vdir/vdir_watcher.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>

namespace tasklist {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;

// Longer than the watcher takes to read a batch of events and look again.
constexpr std::chrono::milliseconds QUIET_WINDOW{250};

class VdirWatcherTest : public ::testing::Test {
 protected:
  fs::path base;
  PosixFileSystem files;
  std::mutex mutex;
  std::condition_variable changed;
  int changes = 0;

  void SetUp() override {
    base = fs::temp_directory_path() /
           ("vdir-watcher-" + std::to_string(getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(base);
    fs::create_directories(base);
  }
  void TearDown() override { fs::remove_all(base); }

  std::unique_ptr<VdirWatcher> watcherOf(const fs::path& root) {
    return std::make_unique<VdirWatcher>(files, std::vector<std::string>{root.string()}, [this] {
      std::lock_guard lock(mutex);
      ++changes;
      changed.notify_all();
    });
  }
  std::unique_ptr<VdirWatcher> watch(const fs::path& root) {
    auto watcher = watcherOf(root);
    watcher->start();
    watcher->waitUntilWatching();
    return watcher;
  }
  // Whether a change is told after `act`, and exactly one: none more comes
  // in a quiet window after the first (a duplicate comes from a later batch
  // of events, within milliseconds). What must not be told is checked by a
  // change that must, which then has to be the only one.
  ::testing::AssertionResult toldOnce(const std::function<void()>& act) {
    std::unique_lock lock(mutex);
    int before = changes;
    lock.unlock();
    act();
    lock.lock();
    if (!changed.wait_for(lock, seconds(10), [&] { return changes > before; })) {
      return ::testing::AssertionFailure() << "no change told";
    }
    if (changed.wait_for(lock, QUIET_WINDOW, [&] { return changes > before + 1; })) {
      return ::testing::AssertionFailure() << changes - before << " told";
    }
    return ::testing::AssertionSuccess();
  }
  // A file written in one step, as the tools that write the store write it:
  // beside its place, then renamed there. (Created empty and then written, it
  // is two changes, and may well be told as two.)
  void place(const fs::path& path, const std::string& text) {
    fs::path beside = path.parent_path() / ("." + path.filename().string() + ".tmp");
    std::ofstream(beside, std::ios::binary) << text;
    fs::rename(beside, path);
  }
};

TEST_F(VdirWatcherTest, ARootMadeLaterIsFollowed) {
  fs::path root = base / "not" / "yet";
  auto watcher = watch(root);
  EXPECT_TRUE(toldOnce([&] { fs::create_directories(root); }));
  EXPECT_TRUE(toldOnce([&] { fs::create_directory(root / "list"); }));
  EXPECT_TRUE(toldOnce([&] { place(root / "list" / "a.ics", "x"); }));
}

// The first picture is taken on the watcher's thread, after the caller has
// gone on: a change made meanwhile is in it, and must be told all the same.
TEST_F(VdirWatcherTest, AChangeBeforeTheFirstPictureIsTold) {
  fs::path root = base / "root";
  fs::create_directories(root / "list");
  auto watcher = watcherOf(root);
  EXPECT_TRUE(toldOnce([&] {
    place(root / "list" / "a.ics", "x");
    watcher->start();
  }));
}

TEST_F(VdirWatcherTest, ARootRemovedAndMadeAgainIsFollowed) {
  fs::path root = base / "root";
  fs::create_directories(root / "list");
  auto watcher = watch(root);
  // Taken away in one step, as a sync tool swaps a folder in: one change.
  EXPECT_TRUE(toldOnce([&] { fs::rename(root, base / "gone"); }));
  fs::remove_all(base / "gone");
  EXPECT_TRUE(toldOnce([&] {
    fs::create_directories(base / ".staging" / "root" / "list");
    fs::rename(base / ".staging" / "root", root);
  }));
  EXPECT_TRUE(toldOnce([&] { place(root / "list" / "a.ics", "x"); }));
}

TEST_F(VdirWatcherTest, ARootThatIsALinkIsFollowed) {
  fs::create_directories(base / "real" / "list");
  fs::create_directory_symlink(base / "real", base / "link");
  auto watcher = watch(base / "link");
  EXPECT_TRUE(toldOnce([&] { place(base / "real" / "list" / "a.ics", "x"); }));
  EXPECT_TRUE(toldOnce([&] { fs::create_directory(base / "real" / "other"); }));
}

TEST_F(VdirWatcherTest, AListMadeReadOnlyIsAChangeAndTemporaryFilesAreNone) {
  fs::path root = base / "root";
  fs::create_directories(root / "list");
  auto watcher = watch(root);
  EXPECT_TRUE(toldOnce(
      [&] { fs::permissions(root / "list", fs::perms::owner_read | fs::perms::owner_exec); }));
  EXPECT_TRUE(toldOnce([&] {
    fs::permissions(root / "list", fs::perms::owner_all);
    std::ofstream(root / "list" / ".nexil-1.tmp") << "x";
    fs::remove(root / "list" / ".nexil-1.tmp");
  }));
  EXPECT_TRUE(toldOnce([&] { place(root / "list" / "a.ics", "x"); }));
}

// Each change the events name is looked at on its own; what the store does
// not read (a file of another kind) is no change.
TEST_F(VdirWatcherTest, EachChangeInAListIsToldOnce) {
  fs::path list = base / "root" / "list";
  fs::create_directories(list);
  auto watcher = watch(base / "root");
  EXPECT_TRUE(toldOnce([&] { place(list / "a.ics", "first"); }));
  EXPECT_TRUE(toldOnce([&] { place(list / "a.ics", "second"); }));
  EXPECT_TRUE(toldOnce([&] { place(list / "displayname", "Home"); }));
  EXPECT_TRUE(toldOnce([&] {
    place(list / "notes.txt", "not read");
    place(list / "color", "#FF0000");
  }));
  EXPECT_TRUE(toldOnce([&] { fs::remove(list / "a.ics"); }));
  EXPECT_TRUE(toldOnce([&] { place(list / "b.ics", "x"); }));
}

}  // namespace
}  // namespace tasklist
