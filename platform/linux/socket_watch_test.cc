#include "platform/linux/socket_watch.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>

namespace nexil {
namespace {

namespace fs = std::filesystem;

// inotify queues an event within the call that causes it, so each step's
// events are there to take as soon as the step returns.
class SocketWatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    top = fs::temp_directory_path() /
          ("socket-watch-" + std::to_string(::getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(top);
    fs::create_directories(top);
    socket = top / "run" / "bus" / "socket";
  }
  void TearDown() override {
    if (listening >= 0) ::close(listening);
    fs::remove_all(top);
  }

  void listen() {
    listening = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listening, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(socket.string().size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, socket.c_str());
    ASSERT_EQ(::bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof address), 0)
        << std::strerror(errno);
  }

  void closeSocket() {
    ::close(listening);
    listening = -1;
    fs::remove(socket);
  }

  fs::path top, socket;
  int listening = -1;
};

TEST_F(SocketWatchTest, TheNearestFolderIsTheFirstThatExists) {
  EXPECT_EQ(nearestExistingFolder(socket.string()), top.string());
  fs::create_directories(socket.parent_path());
  EXPECT_EQ(nearestExistingFolder(socket.string()), socket.parent_path().string());
  EXPECT_EQ(nearestExistingFolder("no/such/thing"), ".");
}

TEST_F(SocketWatchTest, ASocketIsSeenWhereverItsFoldersWereWhenWatchingBegan) {
  SocketWatch watch(socket.string());
  ASSERT_TRUE(watch.start());
  EXPECT_FALSE(watch.takeEvents());

  fs::create_directories(socket.parent_path());
  EXPECT_FALSE(watch.takeEvents());
  std::ofstream(socket.parent_path() / "other");
  EXPECT_FALSE(watch.takeEvents());
  listen();
  EXPECT_TRUE(watch.takeEvents());
}

// The server's runtime folder goes away with it and is made again.
TEST_F(SocketWatchTest, ASocketFolderRemovedAndMadeAgainIsFollowed) {
  fs::create_directories(socket.parent_path());
  listen();
  SocketWatch watch(socket.string());
  ASSERT_TRUE(watch.start());

  closeSocket();
  fs::remove_all(top / "run");
  EXPECT_FALSE(watch.takeEvents());
  fs::create_directories(socket.parent_path());
  EXPECT_FALSE(watch.takeEvents());
  listen();
  EXPECT_TRUE(watch.takeEvents());

  // And again, the folder moved away this time.
  closeSocket();
  fs::rename(top / "run", top / "gone");
  EXPECT_FALSE(watch.takeEvents());
  fs::create_directories(socket.parent_path());
  listen();
  EXPECT_TRUE(watch.takeEvents());
}

// A folder made with the socket already in it (moved into place whole).
TEST_F(SocketWatchTest, AFolderMovedInWithTheSocketInsideIsSeen) {
  SocketWatch watch(socket.string());
  ASSERT_TRUE(watch.start());
  fs::path staging = top / "staging";
  fs::create_directories(staging / "bus");
  socket = staging / "bus" / "socket";
  listen();
  EXPECT_FALSE(watch.takeEvents());
  fs::rename(staging, top / "run");
  EXPECT_TRUE(watch.takeEvents());
}

}  // namespace
}  // namespace nexil
