// A serial queue backed by one worker thread of its own.
#pragma once

#include <deque>
#include <thread>

#include "dispatch/task_queue.h"
#include "platform/mutex.h"

namespace nexil {

class ThreadQueue final : public TaskQueue {
 public:
  ThreadQueue();
  // Stops after the running task; tasks still queued never run.
  ~ThreadQueue() override;

  void post(Task task) override;
  DelayedTask postAfter(std::chrono::milliseconds delay, Task task) override;
  SteadyClock::time_point now() const override { return SteadyClock::now(); }

 private:
  void run() EXCLUDES(mutex_);

  Mutex mutex_;
  CondVar wake_;
  std::deque<TimedTask> ready_ GUARDED_BY(mutex_);
  TimerMap timers_ GUARDED_BY(mutex_);
  bool stopping_ GUARDED_BY(mutex_) = false;
  std::thread worker_;
};

}  // namespace nexil
