// A thread that waits for a descriptor to become readable and runs the
// owner's work each time, until the owner stops it: an eventfd of its own
// wakes it to end, so stopping never waits for the descriptor.
#pragma once

#include <functional>
#include <thread>

#include "platform/linux/unique_fd.h"

namespace nexil {

class WatchThread {
 public:
  struct Work {
    std::function<void()> first;     // on the thread, before the first wait (may be empty)
    std::function<void()> readable;  // each time the descriptor is readable
    std::function<void()> failed;    // when waiting fails and the thread ends (may be empty)
  };

  WatchThread() = default;
  WatchThread(const WatchThread&) = delete;
  WatchThread& operator=(const WatchThread&) = delete;
  ~WatchThread() { stop(); }

  // Starts the thread on `fd` (none may be running); false, with nothing
  // started, when no eventfd can be had (errno says why).
  bool start(int fd, Work work);
  // Ends the thread and waits for it; nothing when none runs. Not from the
  // thread itself.
  void stop();
  bool running() const { return thread_.joinable(); }

 private:
  UniqueFd stop_;
  std::thread thread_;
};

}  // namespace nexil
