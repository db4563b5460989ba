#include "tasklist-bridge/linux/vdir/sandbox_storage.h"

#include <gtest/gtest.h>

namespace tasklist {
namespace {

// As bwrap sets up a Flatpak app: its root in memory, the system and the
// folders it was given bound in.
const std::vector<std::string> SANDBOX = {
    "67 45 0:40 /newroot / rw,nosuid,nodev,relatime - tmpfs tmpfs rw",
    "68 67 254:0 /usr /usr ro,nosuid,nodev,relatime - ext4 /dev/vda rw",
    "69 67 0:20 / /proc rw,nosuid,nodev,relatime - proc proc rw",
    "80 67 254:0 /home/ann/.var/app/org.nexil.App /home/ann/.var/app/org.nexil.App "
    "rw,nosuid,nodev,relatime master:1 - ext4 /dev/vda rw",
    "81 67 254:0 /home/ann/My\\040Tasks /home/ann/My\\040Tasks rw,relatime shared:2 - btrfs "
    "/dev/vdb rw",
    "82 67 0:50 / /tmp rw,nosuid,nodev - tmpfs tmpfs rw",
};

TEST(SandboxStorage, TheMountHoldingAPathIsTheDeepestAboveIt) {
  auto mounts = parseMountInfo(SANDBOX);
  ASSERT_EQ(mounts.size(), SANDBOX.size());
  struct Case {
    std::string path, point, type;
  };
  for (const Case& c : std::vector<Case>{
           {"/home/ann", "/", "tmpfs"},  // no --filesystem=home: in memory
           {"/home/ann/.var/app/org.nexil.App/data", "/home/ann/.var/app/org.nexil.App", "ext4"},
           {"/home/ann/My Tasks/work", "/home/ann/My Tasks", "btrfs"},
           {"/home/ann/My Tasks2", "/", "tmpfs"},  // a name that only starts the same
           {"/tmp/x", "/tmp", "tmpfs"},
           {"/usr/share", "/usr", "ext4"},
       }) {
    auto mount = mountHolding(mounts, c.path);
    ASSERT_TRUE(mount) << c.path;
    EXPECT_EQ(mount->point, c.point) << c.path;
    EXPECT_EQ(mount->type, c.type) << c.path;
  }
}

TEST(SandboxStorage, LinesThatAreNotMountsAreSkipped) {
  EXPECT_TRUE(parseMountInfo({"", "36 35 98:0", "1 2 3 4 5 6 7 no-dash"}).empty());
}

}  // namespace
}  // namespace tasklist
