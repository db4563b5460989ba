/*
 * Drives WatchThread with an eventfd in place of a real source, and uses promises to wait for the
 * thread's progress instead of sleeping.
 */
#include "platform/linux/watch_thread.h"

#include <gtest/gtest.h>
#include <sys/eventfd.h>

#include <atomic>
#include <cstdint>
#include <future>

namespace nexil {
namespace {

// An eventfd stands for the watched descriptor: written, it is readable.
struct Watched {
  UniqueFd fd{eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};
  void ring() const {
    uint64_t one = 1;
    ASSERT_EQ(write(fd.get(), &one, sizeof one), static_cast<ssize_t>(sizeof one));
  }
  void take() const {
    // Reading sets the count back to zero, which ends the readiness; without it poll would return
    // at once and the work would run again.
    uint64_t count = 0;
    (void)read(fd.get(), &count, sizeof count);
  }
};

TEST(WatchThread, RunsFirstThenOnEachReadinessUntilStopped) {
  Watched watched;
  std::promise<void> firstRan;
  std::atomic<int> readable{0};
  std::promise<void> twice;
  // Declared last, so it is destroyed first: its destructor joins the thread before the promises
  // and the counter that the work refers to are gone.
  WatchThread thread;
  ASSERT_TRUE(thread.start(watched.fd.get(), {.first = [&] { firstRan.set_value(); },
                                              .readable =
                                                  [&] {
                                                    watched.take();
                                                    if (++readable == 2) twice.set_value();
                                                    // The test rings once, the first run rings again,
                                                    // and the second does not, so the count rests at 2
                                                    // and the promise is set only once.
                                                    if (readable < 2) watched.ring();
                                                  }}));
  firstRan.get_future().wait();
  watched.ring();
  twice.get_future().wait();
  thread.stop();
  EXPECT_FALSE(thread.running());
  EXPECT_EQ(readable, 2);
}

TEST(WatchThread, StopsWhileNothingIsReadableAndStartsAgain) {
  Watched watched;
  WatchThread thread;
  for (int round = 0; round < 2; ++round) {
    // A promise can be set only once, so each round needs its own; the thread is joined before it
    // goes out of scope.
    std::promise<void> ran;
    ASSERT_TRUE(thread.start(watched.fd.get(), {.first = [&] { ran.set_value(); },
                                                .readable = [&] { watched.take(); }}));
    ran.get_future().wait();
    thread.stop();  // would hang if the wait did not wake
    EXPECT_FALSE(thread.running());
  }
}

}  // namespace
}  // namespace nexil
