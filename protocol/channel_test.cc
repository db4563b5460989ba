/*
 * Has two threads write to one FdChannel over an in-memory file, then reads the file back and
 * parses it line by line. Bytes of one line landing inside another would break the parse or change
 * the count, so the two checks together show that the channel's lock spans whole lines.
 */
#include "protocol/channel.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <sstream>
#include <thread>

namespace nexil {
namespace {

// Seeks to the start first: the channel wrote through this same descriptor, so its offset stands
// at the end and a plain read would return nothing.
std::string readAll(int fd) {
  std::string all;
  char buffer[65536];
  lseek(fd, 0, SEEK_SET);
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) all.append(buffer, n);
  return all;
}

TEST(FdChannel, ThreadsEmittingAtOnceWriteOnlyWholeLines) {
  int fd = memfd_create("channel", 0);
  ASSERT_GE(fd, 0);
  {
    FdChannel channel(fd);
    const std::string payload(3000, 'x');  // long lines make tearing likely if unlocked
    auto writer = [&](const char* who) {
      for (int i = 0; i < 500; ++i) channel.emit(Json{{"who", who}, {"i", i}, {"p", payload}});
    };
    std::thread a(writer, "a"), b(writer, "b");
    // Both threads use channel and payload by reference, so they must end before this block does.
    a.join();
    b.join();
  }
  std::istringstream lines(readAll(fd));
  close(fd);
  int count = 0;
  for (std::string line; std::getline(lines, line); ++count) {
    // With exceptions off, bad text gives a discarded value, which lets the assertion name the
    // line.
    Json value = Json::parse(line, nullptr, false);
    ASSERT_FALSE(value.is_discarded()) << "torn line " << count;
    EXPECT_EQ(value["p"].get<std::string>().size(), 3000u);
  }
  // Two writers with 500 objects each; a lost or split line would change the sum.
  EXPECT_EQ(count, 1000);
}

// A reply streamed in pieces far larger than one piece stays one line, and
// lines emitted meanwhile by another thread come before or after it.
TEST(FdChannel, AStreamedReplyIsOneWholeLine) {
  int fd = memfd_create("channel", 0);
  ASSERT_GE(fd, 0);
  constexpr int REPLIES = 5, ITEMS = 5000, EVENTS = 500;
  {
    FdChannel channel(fd);
    std::thread events([&] {
      for (int i = 0; i < EVENTS; ++i) channel.emit(Json{{"event", "storeChanged"}, {"i", i}});
    });
    for (int r = 0; r < REPLIES; ++r) {
      channel.streamReply(std::to_string(r), [](JsonWriter& result) {
        result.beginObject().key("items").beginArray();
        for (int i = 0; i < ITEMS; ++i) result.beginObject().key("n").number(i).endObject();
        result.endArray().endObject();
      });
    }
    events.join();
  }
  std::istringstream lines(readAll(fd));
  close(fd);
  int events = 0, replies = 0;
  for (std::string line; std::getline(lines, line);) {
    Json value = Json::parse(line, nullptr, false);
    ASSERT_FALSE(value.is_discarded())
        << "torn line after " << events << " events, " << replies << " replies";
    if (value.contains("event")) {
      ++events;
      continue;
    }
    // Where events fall between replies varies from run to run, so the two are counted apart. One
    // thread streams the replies in turn, so their ids must still appear as 0 to 4 in order.
    EXPECT_EQ(value["id"], std::to_string(replies++));
    EXPECT_EQ(value["result"]["items"].size(), static_cast<size_t>(ITEMS));
    EXPECT_EQ(value["result"]["items"][ITEMS - 1]["n"], ITEMS - 1);
  }
  EXPECT_EQ(events, EVENTS);
  EXPECT_EQ(replies, REPLIES);
}

}  // namespace
}  // namespace nexil
