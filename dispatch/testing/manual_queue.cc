/*
 * Keeps posted tasks in a deque and delayed ones in a map sorted by deadline, and runs both on the
 * caller's thread.
 */
#include "dispatch/testing/manual_queue.h"

#include <algorithm>

namespace nexil {

DelayedTask ManualQueue::postAfter(std::chrono::milliseconds delay, Task task) {
  auto cancelled = std::make_shared<std::atomic<bool>>(false);
  timers_.emplace(deadlineAfter(now_, delay), TimedTask{cancelled, std::move(task)});
  return DelayedTask(cancelled);
}

bool ManualQueue::runOne() {
  if (ready_.empty()) return false;
  Task task = std::move(ready_.front());
  ready_.pop_front();
  task();
  return true;
}

void ManualQueue::runReady() {
  while (runOne()) {
  }
}

void ManualQueue::advance(std::chrono::milliseconds by) {
  auto target = deadlineAfter(now_, by);
  // Tasks already posted run before the clock moves, so a delay they ask for counts from the old
  // time and may still fall due within this advance.
  runReady();
  while (!timers_.empty() && timers_.begin()->first <= target) {
    auto due = timers_.extract(timers_.begin());
    now_ = due.key();
    if (!due.mapped().isCancelled()) due.mapped().task();
    runReady();
  }
  now_ = target;
}

size_t ManualQueue::pendingTimers() const {
  return static_cast<size_t>(std::count_if(timers_.begin(), timers_.end(), [](const auto& entry) {
    return !entry.second.isCancelled();
  }));
}

}  // namespace nexil
