// A serial queue for tests: tasks run only when the test asks, and delayed
// tasks fire as the test advances a virtual clock, so a 30-second time-out is
// tested in microseconds.
#pragma once

#include <deque>

#include "dispatch/task_queue.h"

namespace nexil {

class ManualQueue final : public TaskQueue {
 public:
  void post(Task task) override { ready_.push_back(std::move(task)); }
  DelayedTask postAfter(std::chrono::milliseconds delay, Task task) override;
  SteadyClock::time_point now() const override { return now_; }

  // Runs the oldest posted task; false when there was none.
  bool runOne();
  // Runs posted tasks, and those they post, until none is left.
  void runReady();
  // Moves the clock forward, running every task that falls due on the way in
  // deadline order, each at its own deadline.
  void advance(std::chrono::milliseconds by);
  // Delayed tasks that are scheduled and not cancelled.
  size_t pendingTimers() const;

 private:
  SteadyClock::time_point now_{};
  std::deque<Task> ready_;
  TimerMap timers_;
};

}  // namespace nexil
