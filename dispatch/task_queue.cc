#include "dispatch/task_queue.h"

namespace nexil {

SteadyClock::time_point deadlineAfter(SteadyClock::time_point now,
                                      std::chrono::milliseconds delay) {
  if (delay.count() <= 0) return now;
  using Duration = SteadyClock::duration;
  auto room = SteadyClock::time_point::max() - now;
  // Compare in milliseconds so that converting the delay cannot overflow.
  if (delay >= std::chrono::duration_cast<std::chrono::milliseconds>(room)) {
    return SteadyClock::time_point::max();
  }
  return now + std::chrono::duration_cast<Duration>(delay);
}

}  // namespace nexil
