// The serial queue that runs a program's work one task at a time, with
// cancellable delayed tasks and a clock that tests can replace.
//
// Written by hand: Debian packages no dispatch library, and the programs need
// only this much of one (post, post after a delay, cancel, a steady clock).
// ThreadQueue runs tasks on a thread of its own; ManualQueue (manual_queue.h)
// runs them when a test says so, on a virtual clock.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>

namespace nexil {

using Task = std::function<void()>;
using SteadyClock = std::chrono::steady_clock;

// A delayed task's handle. Cancelling before the task has started means it
// never runs; cancelling later, or an empty handle, does nothing.
class DelayedTask {
 public:
  DelayedTask() = default;
  explicit DelayedTask(std::shared_ptr<std::atomic<bool>> cancelled)
      : cancelled_(std::move(cancelled)) {}
  void cancel() {
    if (cancelled_) cancelled_->store(true);
  }

 private:
  std::shared_ptr<std::atomic<bool>> cancelled_;
};

class TaskQueue {
 public:
  virtual ~TaskQueue() = default;
  virtual void post(Task task) = 0;
  // A delay too large for the clock is clamped to the end of time: the task
  // then never fires, and nothing overflows.
  virtual DelayedTask postAfter(std::chrono::milliseconds delay, Task task) = 0;
  virtual SteadyClock::time_point now() const = 0;
};

// now + delay, saturating at the clock's range instead of overflowing.
SteadyClock::time_point deadlineAfter(SteadyClock::time_point now, std::chrono::milliseconds delay);

// Delayed tasks ordered by deadline; equal deadlines keep their posting order.
struct TimedTask {
  std::shared_ptr<std::atomic<bool>> cancelled;
  Task task;
  bool isCancelled() const { return cancelled && cancelled->load(); }
};
using TimerMap = std::multimap<SteadyClock::time_point, TimedTask>;

}  // namespace nexil
