// A serial queue backed by one worker thread of its own.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "dispatch/task_queue.h"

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
  void run();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<TimedTask> ready_;
  TimerMap timers_;
  bool stopping_ = false;
  std::thread worker_;
};

}  // namespace nexil
