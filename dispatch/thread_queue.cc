/*
 * One worker loops under the mutex: it moves due timers behind the tasks already waiting, runs the
 * oldest with the mutex released so that it may post in turn, and otherwise sleeps until a
 * deadline or a signal.
 */
#include "dispatch/thread_queue.h"

namespace nexil {

ThreadQueue::ThreadQueue() : worker_([this] { run(); }) {}

ThreadQueue::~ThreadQueue() {
  {
    MutexLock lock(mutex_);
    stopping_ = true;
  }
  wake_.signal();
  worker_.join();
}

void ThreadQueue::post(Task task) {
  {
    MutexLock lock(mutex_);
    ready_.push_back({nullptr, std::move(task)});
  }
  wake_.signal();
}

DelayedTask ThreadQueue::postAfter(std::chrono::milliseconds delay, Task task) {
  auto cancelled = std::make_shared<std::atomic<bool>>(false);
  {
    MutexLock lock(mutex_);
    timers_.emplace(deadlineAfter(now(), delay), TimedTask{cancelled, std::move(task)});
  }
  wake_.signal();
  return DelayedTask(cancelled);
}

void ThreadQueue::run() {
  MutexLock lock(mutex_);
  while (!stopping_) {
    auto current = now();
    while (!timers_.empty() && timers_.begin()->first <= current) {
      ready_.push_back(std::move(timers_.begin()->second));
      timers_.erase(timers_.begin());
    }
    if (!ready_.empty()) {
      TimedTask next = std::move(ready_.front());
      ready_.pop_front();
      lock.unlock();
      // Checked at run time: an earlier task may have cancelled this one.
      if (!next.isCancelled()) next.task();
      lock.lock();
      // Starts over, so that stopping_ is read again and timers that fell due meanwhile are queued
      // before the next task.
      continue;
    }
    // A deadline clamped to the clock's maximum is not worth timing: only a signal can bring work.
    if (timers_.empty() || timers_.begin()->first == SteadyClock::time_point::max()) {
      wake_.wait(mutex_);
    } else {
      wake_.waitUntil(mutex_, timers_.begin()->first);
    }
  }
}

}  // namespace nexil
