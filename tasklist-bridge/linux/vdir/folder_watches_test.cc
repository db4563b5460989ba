#include "tasklist-bridge/linux/vdir/folder_watches.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "tasklist-bridge/testing/faulty_file_system.h"

namespace tasklist {
namespace {

namespace fs = std::filesystem;

class FolderWatchesTest : public ::testing::Test {
 protected:
  fs::path base;
  PosixFileSystem real;
  FaultyFileSystem files{real};

  void SetUp() override {
    base = fs::temp_directory_path() /
           ("folder-watches-" + std::to_string(getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(base);
    fs::create_directories(base);
  }
  void TearDown() override { fs::remove_all(base); }

  // Makes `folder` right after the root's folder has been listed, before
  // anything else reaches the file system: where a watch placed after the
  // listing would miss it.
  void makeAfterTheListing(const fs::path& root, const fs::path& folder) {
    files.setHook([root, folder, step = 0](const FaultyFileSystem::Call& call, size_t) mutable {
      if (step == 0 && call.operation == "openFolder" && call.name == root.string()) {
        step = 1;
      } else if (step == 1 && call.operation == "list") {
        step = 2;
      } else if (step == 2) {
        step = 3;
        fs::create_directories(folder);
      }
      return Status();
    });
  }
  // What the store and the watcher do: take the events, and watch again
  // after relevant ones.
  static void settle(FolderWatches& watches) {
    for (int round = 0; round < 10 && watches.drain().relevant; ++round) watches.arm();
  }
};

// A list made between the reading of its root and the root's watch would
// never be watched: none of its changes would ever be told.
TEST_F(FolderWatchesTest, AListMadeWhileItsRootIsReadIsWatched) {
  struct Case {
    const char* name;
    bool rootExists;  // else it is made, with its first list, after the first arm
  };
  for (const Case& c : {Case{"existing root", true}, Case{"root made with its lists", false}}) {
    SCOPED_TRACE(c.name);
    const fs::path root = base / c.name / "reminders";
    if (c.rootExists) fs::create_directories(root / "home");
    FolderWatches watches(files, {root.string()});
    if (!c.rootExists) {
      ASSERT_TRUE(watches.arm());
      fs::create_directories(root / "home");  // mkdir -p root/home
      ASSERT_TRUE(watches.drain().relevant);
    }
    makeAfterTheListing(root, root / "work");
    EXPECT_TRUE(watches.arm());
    files.reset();
    settle(watches);

    std::ofstream(root / "work" / "a.ics") << "x";
    auto events = watches.drain();
    EXPECT_TRUE(events.folders.contains((root / "work").string())) << "the new list is not watched";
  }
}

}  // namespace
}  // namespace tasklist
