/*
 * Pins down the formats that the naming functions must keep: escaped list ids, UID layout and
 * colour parsing.
 */
#include "tasklist-bridge/linux/vdir/vdir_naming.h"

#include <gtest/gtest.h>

#include <set>

namespace tasklist {
namespace {

TEST(VdirNaming, EveryFolderNameHasAnIdOfItsOwn) {
  const struct {
    std::string folder;
    std::string mark;
    std::string id;
  } cases[] = {
      {"work", "", "work"},
      {"Caf\xC3\xA9", "", "Caf\xC3\xA9"},
      {"Caf\xE9", "", "Caf%E9"},   // not UTF-8
      {"Caf%E9", "", "Caf%25E9"},  // a "%" of its own is written out too
      {"work", "0a1b2c3d", "work@0a1b2c3d"},
  };
  for (const auto& c : cases) EXPECT_EQ(listIdFor(c.folder, c.mark), c.id) << c.folder;
}

TEST(VdirNaming, TaskIdsFollowTheUidAndNewUidsAreVersionFourUuids) {
  // Equal UIDs must give equal ids, or a task would lose its id when read again.
  EXPECT_EQ(idForUid("a@b"), idForUid("a@b"));
  EXPECT_NE(idForUid("a@b"), idForUid("a@c"));
  std::set<std::string> made;
  for (int i = 0; i < 100; ++i) {
    const std::string uid = newUid();
    ASSERT_EQ(uid.size(), 36U);
    // Index 14 is the first digit of the third group (8 + 1 + 4 + 1), index 19 that of the fourth.
    EXPECT_EQ(uid[14], '4');
    EXPECT_NE(std::string("89ab").find(uid[19]), std::string::npos) << uid;
    made.insert(uid);
  }
  EXPECT_EQ(made.size(), 100U);
}

TEST(VdirNaming, ColoursAreReadAsRgba) {
  EXPECT_EQ(parseColor("#FF0000\n"), (std::vector<double>{1.0, 0.0, 0.0, 1.0}));
  EXPECT_EQ(parseColor(" #00ff0080"), (std::vector<double>{0.0, 1.0, 0.0, 128 / 255.0}));
  // "#FFF" and "#FF00001" fail on length, 4 and 8 characters; "#GG0000" has the right length and
  // fails on its digits.
  for (const char* odd : {"", "red", "#FFF", "#GG0000", "#FF00001"}) {
    EXPECT_EQ(parseColor(odd), std::nullopt) << odd;
  }
}

}  // namespace
}  // namespace tasklist
