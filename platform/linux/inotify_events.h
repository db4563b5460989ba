// The events waiting on a non-blocking inotify descriptor, one by one, as the
// kernel packs them (each record followed by its name, padded with NULs).
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

namespace nexil {

struct InotifyEvent {
  int watch;
  uint32_t mask;
  std::string_view name;  // empty when the event is about the watched object itself
};

// Reads every event that waits on `fd` and hands each to `each`, in order.
void readInotifyEvents(int fd, const std::function<void(const InotifyEvent&)>& each);

}  // namespace nexil
