/*
 * Runs a poll loop over two descriptors, the owner's and an eventfd that stop() writes to; the
 * eventfd is kept from one start to the next.
 */
#include "platform/linux/watch_thread.h"

#include <poll.h>
#include <sys/eventfd.h>

#include <cerrno>
#include <cstdint>

namespace nexil {

bool WatchThread::start(int fd, Work work) {
  if (!stop_.valid()) stop_.reset(eventfd(0, EFD_CLOEXEC));
  if (!stop_.valid()) return false;
  // Captures the descriptor by number, so the owner must keep it open until stop() returns.
  thread_ = std::thread([fd, stop = stop_.get(), work = std::move(work)] {
    if (work.first) work.first();
    for (;;) {
      pollfd fds[2] = {{fd, POLLIN, 0}, {stop, POLLIN, 0}};
      if (poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        if (work.failed) work.failed();
        return;
      }
      // Looked at first, so a stop wins over readiness that arrives with it.
      if (fds[1].revents) return;
      work.readable();
    }
  });
  return true;
}

void WatchThread::stop() {
  if (!thread_.joinable()) return;
  uint64_t one = 1;
  while (write(stop_.get(), &one, sizeof one) < 0 && errno == EINTR) {
  }
  thread_.join();
  // Read back, so that a thread started again waits.
  while (read(stop_.get(), &one, sizeof one) < 0 && errno == EINTR) {
  }
}

}  // namespace nexil
