#include "tasklist-bridge/linux/vdir/task_index.h"

#include <gtest/gtest.h>

namespace tasklist {
namespace {

using std::chrono::milliseconds;

constexpr Timestamp T0{milliseconds(1'700'000'000'000)};

TaskFile fileOf(const std::string& id, const std::string& name, Timestamp lastModified = T0,
                ino_t inode = 1) {
  auto task = std::make_shared<StoredTask>(
      StoredTask{.id = id, .listId = "home", .lastModified = lastModified});
  return {.name = name, .key = {.inode = inode}, .task = task};
}

std::vector<std::string> readPaths(const TaskIndex& index) {
  std::vector<std::string> read;
  for (const auto& [path, file] : index.files()) {
    if (!file.copy) read.push_back(path);
  }
  return read;
}

// Two files that hold one task (the same UID): the first by path is the
// one read, the other a copy, until the first goes.
TEST(TaskIndex, OfTwoFilesHoldingOneTaskTheFirstIsReadTheOtherACopy) {
  TaskIndex index;
  TaskIndex::Ids touched;
  index.put("r/home/b.ics", fileOf("A", "b.ics"), touched);
  index.put("r/home/a.ics", fileOf("A", "a.ics"), touched);
  index.put("r/home/c.ics", fileOf("C", "c.ics"), touched);
  index.settle(touched);
  EXPECT_EQ(index.task("A")->name, "a.ics");
  EXPECT_EQ(readPaths(index), (std::vector<std::string>{"r/home/a.ics", "r/home/c.ics"}));

  index.forget("r/home/a.ics", touched);
  index.settle(touched);
  EXPECT_EQ(index.task("A")->name, "b.ics");
  EXPECT_FALSE(index.task("A")->copy);
  index.forget("r/home/b.ics", touched);
  index.settle(touched);
  EXPECT_EQ(index.task("A"), nullptr);
  EXPECT_EQ(index.task("nobody"), nullptr);
}

// Puts come in order while a list is read, and in any order after.
TEST(TaskIndex, PutsInAnyOrderKeepOneFilePerPath) {
  TaskIndex index;
  TaskIndex::Ids touched;
  for (const auto* name : {"b.ics", "c.ics", "e.ics", "a.ics", "d.ics", "c.ics", "f.ics"}) {
    index.put(std::string("r/home/") + name, fileOf(std::string("id-") + name, name), touched);
  }
  index.forget("r/home/f.ics", touched);
  index.put("r/home/e.ics", fileOf("moved", "e.ics"), touched);
  index.put("r/home/g.ics", fileOf("id-g", "g.ics"), touched);
  index.settle(touched);
  EXPECT_EQ(readPaths(index),
            (std::vector<std::string>{"r/home/a.ics", "r/home/b.ics", "r/home/c.ics",
                                      "r/home/d.ics", "r/home/e.ics", "r/home/g.ics"}));
  EXPECT_EQ(index.task("moved")->name, "e.ics");
  EXPECT_EQ(index.task("id-e.ics"), nullptr);
  EXPECT_EQ(index.task("id-c.ics")->name, "c.ics");
}

TEST(TaskIndex, APathHoldsATaskOrASkippedVersionAtOnce) {
  TaskIndex index;
  TaskIndex::Ids touched;
  const FileKey bad{.inode = 7, .size = 3};
  index.skip("r/home/x.ics", bad, touched);
  EXPECT_TRUE(index.knows("r/home/x.ics"));
  EXPECT_TRUE(index.knowsUnder("r/home/"));
  EXPECT_FALSE(index.knowsUnder("r/hom/"));
  EXPECT_FALSE(index.knowsUnder("r/home2/"));
  EXPECT_TRUE(index.isAt("r/home/x.ics", bad));
  EXPECT_FALSE(index.isAt("r/home/x.ics", FileKey{.inode = 7, .size = 4}));

  // Mended: read now, no longer skipped.
  index.put("r/home/x.ics", fileOf("X", "x.ics", T0, 8), touched);
  index.settle(touched);
  EXPECT_FALSE(index.isAt("r/home/x.ics", bad));
  EXPECT_TRUE(index.isAt("r/home/x.ics", FileKey{.inode = 8}));
  // Broken again: the task is gone with its file's text.
  index.skip("r/home/x.ics", bad, touched);
  index.settle(touched);
  EXPECT_EQ(index.task("X"), nullptr);
  EXPECT_TRUE(index.files().empty());
  EXPECT_FALSE(index.knows("r/home/y.ics"));
}

TEST(TaskIndex, KeepOnlyForgetsWhatIsNoLongerInItsListAlone) {
  TaskIndex index;
  TaskIndex::Ids touched;
  index.put("r/home/a.ics", fileOf("A", "a.ics"), touched);
  index.put("r/home/b.ics", fileOf("B", "b.ics"), touched);
  index.skip("r/home/bad.ics", FileKey{.inode = 3}, touched);
  index.skip("r/home/gone.ics", FileKey{.inode = 4}, touched);
  index.put("r/homework/c.ics", fileOf("C", "c.ics"), touched);
  index.settle(touched);

  index.keepOnly("r/home/", {"a.ics", "bad.ics"}, touched);
  index.settle(touched);
  EXPECT_EQ(readPaths(index), (std::vector<std::string>{"r/home/a.ics", "r/homework/c.ics"}));
  EXPECT_TRUE(index.knows("r/home/bad.ics"));
  EXPECT_FALSE(index.knows("r/home/gone.ics"));

  index.forgetUnder("r/home/", touched);
  index.settle(touched);
  EXPECT_EQ(readPaths(index), std::vector<std::string>{"r/homework/c.ics"});
  EXPECT_FALSE(index.knows("r/home/bad.ics"));
}

// A new version is told with a later lastModified than the last one told,
// even when its file's time is not later (a clock that went back, a tool
// that put the time back); also after the task was gone for a while.
TEST(TaskIndex, ANewVersionAlwaysHasALaterLastModified) {
  TaskIndex index;
  TaskIndex::Ids touched;
  EXPECT_EQ(index.nextLastModified("A", T0), T0);
  index.put("r/home/a.ics", fileOf("A", "a.ics", T0), touched);
  index.settle(touched);
  EXPECT_EQ(index.nextLastModified("A", T0), T0 + milliseconds(1));
  EXPECT_EQ(index.nextLastModified("A", T0 - milliseconds(5)), T0 + milliseconds(1));
  EXPECT_EQ(index.nextLastModified("A", T0 + milliseconds(9)), T0 + milliseconds(9));
  index.forget("r/home/a.ics", touched);
  index.settle(touched);
  EXPECT_EQ(index.nextLastModified("A", T0), T0 + milliseconds(1));
}

}  // namespace
}  // namespace tasklist
