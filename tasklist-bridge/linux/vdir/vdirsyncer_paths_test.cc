/*
 * Runs pathSetting over a table of single lines, two that yield a path and four that must yield
 * none; a leading ~/ comes back unexpanded, since that is left to syncedByVdirsyncer.
 */
#include "tasklist-bridge/linux/vdir/vdirsyncer_paths.h"

#include <gtest/gtest.h>

namespace tasklist {
namespace {

TEST(VdirsyncerPaths, PathLinesAreReadWithSpacesAroundEachPart) {
  const struct {
    const char* line;
    std::optional<std::string> path;
  } cases[] = {
      {R"(path = "~/.local/share/tasks/")", "~/.local/share/tasks/"},
      {R"(  path="/srv/tasks"  )", "/srv/tasks"},
      {R"(path = "a"b")", std::nullopt},
      {R"(path = /srv/tasks)", std::nullopt},
      {R"(fileext = ".ics")", std::nullopt},
      {R"(# path = "/x")", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(pathSetting(c.line), c.path) << c.line;
}

}  // namespace
}  // namespace tasklist
