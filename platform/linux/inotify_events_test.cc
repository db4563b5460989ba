/*
 * Causes real inotify events in a temporary folder, then checks that the reader hands them over in
 * order, with their names cut free of padding, and that a second read finds nothing.
 */
#include "platform/linux/inotify_events.h"

#include <gtest/gtest.h>
#include <sys/inotify.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/linux/unique_fd.h"

namespace nexil {
namespace {

TEST(InotifyEvents, NamesAndMasksInOrderAndNothingWhenNoneWaits) {
  const auto folder =
      std::filesystem::temp_directory_path() / ("inotify-events-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  UniqueFd inotify(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  ASSERT_TRUE(inotify.valid());
  const int watch = inotify_add_watch(inotify.get(), folder.c_str(), IN_CREATE | IN_DELETE_SELF);
  ASSERT_GE(watch, 0);
  // Names of several lengths: the records between them are padded differently.
  const std::vector<std::string> names = {"a", "longer-name.ics", std::string(200, 'n')};
  for (const auto& name : names) std::ofstream(folder / name) << "x";
  // Removing the files queues nothing, since IN_DELETE was not asked for; only the end of the
  // folder itself is told.
  std::filesystem::remove_all(folder);

  std::vector<std::string> seen;
  std::vector<uint32_t> masks;
  readInotifyEvents(inotify.get(), [&](const InotifyEvent& event) {
    EXPECT_EQ(event.watch, watch);
    seen.emplace_back(event.name);
    masks.push_back(event.mask);
  });
  // At least four, not exactly: the kernel adds IN_IGNORED once the watched folder is gone.
  // Stopping here on fewer also keeps the indexing below within bounds.
  ASSERT_GE(seen.size(), names.size() + 1);
  EXPECT_EQ(std::vector<std::string>(seen.begin(), seen.begin() + 3), names);
  for (size_t i = 0; i < names.size(); ++i) EXPECT_TRUE(masks[i] & IN_CREATE);
  EXPECT_TRUE(masks[3] & IN_DELETE_SELF);
  EXPECT_EQ(seen[3], "");  // about the folder itself

  int more = 0;
  // Returns at once only because the descriptor was opened with IN_NONBLOCK.
  readInotifyEvents(inotify.get(), [&](const InotifyEvent&) { ++more; });
  EXPECT_EQ(more, 0);
}

}  // namespace
}  // namespace nexil
