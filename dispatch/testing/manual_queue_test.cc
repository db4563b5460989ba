/*
 * Checks the manual queue's ordering, virtual clock, cancellation and overflow handling. Posting
 * has no visible effect by itself; tasks run on the test's own thread, inside runReady or advance.
 */
#include "dispatch/testing/manual_queue.h"

#include <gtest/gtest.h>

#include <string>

namespace nexil {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

TEST(ManualQueue, RunsPostedTasksInOrderIncludingThoseTheyPost) {
  ManualQueue queue;
  std::string order;
  queue.post([&] {
    order += 'a';
    // Posted while 'a' runs, so it lands behind 'b', which was queued before runReady began.
    queue.post([&] { order += 'c'; });
  });
  queue.post([&] { order += 'b'; });
  EXPECT_EQ(order, "");
  queue.runReady();
  EXPECT_EQ(order, "abc");
}

TEST(ManualQueue, FiresDelayedTasksInDeadlineOrderAtTheirOwnTime) {
  ManualQueue queue;
  auto start = queue.now();
  std::vector<std::pair<char, milliseconds>> fired;
  auto record = [&](char name) {
    return [&, name] {
      fired.emplace_back(name, std::chrono::duration_cast<milliseconds>(queue.now() - start));
    };
  };
  queue.postAfter(seconds(30), record('c'));
  queue.postAfter(seconds(10), record('a'));
  queue.postAfter(seconds(10), record('b'));  // same deadline: posting order
  // 29 s passes both 10 s deadlines but not the 30 s one; one second more lands exactly on it, and
  // a deadline equal to the target fires.
  queue.advance(seconds(29));
  EXPECT_EQ(fired.size(), 2u);
  queue.advance(seconds(1));
  EXPECT_EQ(fired, (std::vector<std::pair<char, milliseconds>>{
                       {'a', seconds(10)}, {'b', seconds(10)}, {'c', seconds(30)}}));
  EXPECT_EQ(queue.now() - start, seconds(30));
}

TEST(ManualQueue, CancelledTaskNeverRuns) {
  ManualQueue queue;
  bool ran = false;
  auto first = queue.postAfter(seconds(1), [&] { ran = true; });
  // A task that fires first may cancel a later one that is also due.
  DelayedTask later = queue.postAfter(seconds(2), [&] { ran = true; });
  queue.postAfter(milliseconds(1500), [&] { later.cancel(); });
  first.cancel();
  EXPECT_EQ(queue.pendingTimers(), 2u);
  queue.advance(seconds(5));
  EXPECT_FALSE(ran);
  EXPECT_EQ(queue.pendingTimers(), 0u);
}

TEST(ManualQueue, ADelayBeyondTheClockNeverFiresAndDoesNotOverflow) {
  ManualQueue queue;
  bool ran = false;
  queue.postAfter(milliseconds(INT64_MAX), [&] { ran = true; });
  queue.postAfter(milliseconds(-5), [] {});
  queue.advance(seconds(86400 * 365));
  EXPECT_FALSE(ran);
  // The huge delay was clamped to the clock's maximum and still waits after a year; the negative
  // one was due at once and has gone.
  EXPECT_EQ(queue.pendingTimers(), 1u);
}

}  // namespace
}  // namespace nexil
