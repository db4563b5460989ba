#include "dispatch/thread_queue.h"

namespace nexil {

ThreadQueue::ThreadQueue() : worker_([this] { run(); }) {}

ThreadQueue::~ThreadQueue() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  worker_.join();
}

void ThreadQueue::post(Task task) {
  {
    std::lock_guard lock(mutex_);
    ready_.push_back({nullptr, std::move(task)});
  }
  wake_.notify_one();
}

DelayedTask ThreadQueue::postAfter(std::chrono::milliseconds delay, Task task) {
  auto cancelled = std::make_shared<std::atomic<bool>>(false);
  {
    std::lock_guard lock(mutex_);
    timers_.emplace(deadlineAfter(now(), delay), TimedTask{cancelled, std::move(task)});
  }
  wake_.notify_one();
  return DelayedTask(cancelled);
}

void ThreadQueue::run() {
  std::unique_lock lock(mutex_);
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
      continue;
    }
    if (timers_.empty() || timers_.begin()->first == SteadyClock::time_point::max()) {
      wake_.wait(lock);
    } else {
      wake_.wait_until(lock, timers_.begin()->first);
    }
  }
}

}  // namespace nexil
