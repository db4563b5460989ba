/*
 * Checks the sequence of pauses a Backoff hands out, its upper limit and its restart.
 */
#include "platform/backoff.h"

#include <gtest/gtest.h>

#include <vector>

namespace nexil {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Taken by reference, so the doubling carries on from earlier calls.
std::vector<Backoff::Pause> take(Backoff& backoff, int count) {
  std::vector<Backoff::Pause> pauses;
  for (int i = 0; i < count; ++i) pauses.push_back(backoff.next());
  return pauses;
}

TEST(Backoff, DoublesUpToTheLongestAndStartsOverOnReset) {
  Backoff backoff(milliseconds(50), seconds(1));
  // Doubling 800 ms would give 1600 ms, so the sixth pause is cut to one second and the seventh
  // stays there.
  const std::vector<Backoff::Pause> doubling = {
      milliseconds(50),  milliseconds(100), milliseconds(200), milliseconds(400),
      milliseconds(800), seconds(1),        seconds(1)};
  EXPECT_EQ(take(backoff, 7), doubling);
  backoff.reset();
  EXPECT_EQ(backoff.next(), milliseconds(50));
}

TEST(Backoff, ReconnectsWaitASecondToHalfAMinute) {
  Backoff backoff = reconnectBackoff();
  EXPECT_EQ(backoff.next(), seconds(1));
  // These ten follow the first second: 2, 4, 8, 16, then 30 instead of 32.
  EXPECT_EQ(take(backoff, 10).back(), seconds(30));
}

}  // namespace
}  // namespace nexil
