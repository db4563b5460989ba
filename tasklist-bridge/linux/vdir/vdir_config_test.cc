/*
 * Feeds fromEnvironment() made-up variables from a map and checks the roots, configuration paths
 * and home it works out, so the process's real environment plays no part.
 */
#include "tasklist-bridge/linux/vdir/vdir_config.h"

#include <gtest/gtest.h>

#include <map>

namespace tasklist {
namespace {

using Strings = std::vector<std::string>;

VdirConfig configFor(const std::map<std::string, std::string>& environment) {
  // A missing name gives nullptr, as getenv does. The returned pointers stay valid because the map
  // outlives the call.
  return VdirConfig::fromEnvironment([&](const char* name) -> const char* {
    auto found = environment.find(name);
    return found == environment.end() ? nullptr : found->second.c_str();
  });
}

TEST(VdirConfig, RootsComeFromTheEnvironmentOrTheDataFolder) {
  // "/a::/b:" splits into "/a", "", "/b" and "", and the empty parts are dropped.
  EXPECT_EQ(configFor({{"NEXIL_REMINDERS_DIR", "/a::/b:"}, {"HOME", "/h"}}).roots,
            (Strings{"/a", "/b"}));
  EXPECT_EQ(configFor({{"XDG_DATA_HOME", "/data"}, {"HOME", "/h"}}).roots,
            Strings{"/data/nexil/reminders"});
  // A variable set to nothing counts as unset, so the root is built from HOME.
  EXPECT_EQ(configFor({{"NEXIL_REMINDERS_DIR", ""}, {"HOME", "/h"}}).roots,
            Strings{"/h/.local/share/nexil/reminders"});
}

// A Flatpak app's XDG_CONFIG_HOME is its own (~/.var/app/<id>/config);
// vdirsyncer's configuration stays in the host's default place, which is
// read too.
TEST(VdirConfig, VdirsyncersConfigurationIsLookedForInEachOfItsPlaces) {
  const VdirConfig config = configFor({{"VDIRSYNCER_CONFIG", "/own/config"},
                                       {"XDG_CONFIG_HOME", "/h/.var/app/x/config"},
                                       {"HOME", "/h"}});
  EXPECT_EQ(config.vdirsyncerConfigs,
            (Strings{"/own/config", "/h/.var/app/x/config/vdirsyncer/config",
                     "/h/.config/vdirsyncer/config", "/h/.vdirsyncer/config"}));
  EXPECT_EQ(config.home, "/h");
  // Without HOME the two default places are left out as well, rather than becoming paths from "/".
  EXPECT_EQ(configFor({}).vdirsyncerConfigs, Strings{});
}

}  // namespace
}  // namespace tasklist
