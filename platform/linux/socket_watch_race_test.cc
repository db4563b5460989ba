// A program of its own: it replaces inotify_add_watch, to make a folder on
// the way to the socket at the one moment no event can tell of it - after the
// watch looked for the nearest existing folder, before its watch is placed.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/linux/socket_watch.h"

namespace {

namespace fs = std::filesystem;

// When set: the folder made just before the first watch placed on its parent.
std::string makeBeforeWatching;
std::atomic<int> madeBeforeWatching{0};

}  // namespace

extern "C" int inotify_add_watch(int fd, const char* path, uint32_t mask) {
  static auto real =
      reinterpret_cast<int (*)(int, const char*, uint32_t)>(dlsym(RTLD_NEXT, "inotify_add_watch"));
  if (!makeBeforeWatching.empty() && fs::path(makeBeforeWatching).parent_path() == path) {
    fs::create_directory(makeBeforeWatching);
    makeBeforeWatching.clear();
    ++madeBeforeWatching;
  }
  return real(fd, path, mask);
}

namespace nexil {
namespace {

// Whether the watch tells of the socket within the time, its events taken as
// the programs take them.
bool toldWithin(SocketWatch& watch, int milliseconds) {
  pollfd readable{watch.fd(), POLLIN, 0};
  while (::poll(&readable, 1, milliseconds) > 0) {
    if (watch.takeEvents()) return true;
  }
  return false;
}

TEST(SocketWatchRace, AFolderMadeBetweenTheSearchAndTheWatchIsFollowed) {
  const fs::path top =
      fs::temp_directory_path() / ("socket-watch-race-" + std::to_string(::getpid()));
  fs::remove_all(top);
  fs::create_directories(top / "run");
  const fs::path socket = top / "run" / "pulse" / "native";

  makeBeforeWatching = (top / "run" / "pulse").string();
  SocketWatch watch(socket.string());
  ASSERT_TRUE(watch.start());
  EXPECT_EQ(madeBeforeWatching, 1) << "the stand-in did not run";

  std::ofstream(socket) << "";  // the server's socket, made in the folder made meanwhile
  EXPECT_TRUE(toldWithin(watch, 2000)) << "the socket's making was not seen";
  fs::remove_all(top);
}

}  // namespace
}  // namespace nexil
