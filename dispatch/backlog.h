// A bound on the requests read but not yet handled. The reader takes a place
// before it queues a request and the request gives it back once it has run,
// so a flood of requests waits in the input pipe, not in memory.
//
// While the backlog is full the reader reads nothing, and so sees the end of
// its input only once requests have been handled.
#pragma once

#include <cstddef>
#include <semaphore>

namespace nexil {

class Backlog {
 public:
  static constexpr std::ptrdiff_t LIMIT = 4096;

  // Waits for a place; call from the reader only.
  void enter() { places_.acquire(); }
  // Gives a place back; call once the request has been handled, on any thread.
  void leave() { places_.release(); }

 private:
  std::counting_semaphore<LIMIT> places_{LIMIT};
};

}  // namespace nexil
