#include "protocol/channel.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <sstream>
#include <thread>

namespace nexil {
namespace {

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
    a.join();
    b.join();
  }
  std::istringstream lines(readAll(fd));
  close(fd);
  int count = 0;
  for (std::string line; std::getline(lines, line); ++count) {
    Json value = Json::parse(line, nullptr, false);
    ASSERT_FALSE(value.is_discarded()) << "torn line " << count;
    EXPECT_EQ(value["p"].get<std::string>().size(), 3000u);
  }
  EXPECT_EQ(count, 1000);
}

}  // namespace
}  // namespace nexil
