#include "platform/linux/inotify_events.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace nexil {

void readInotifyEvents(int fd, const std::function<void(const InotifyEvent&)>& each) {
  // Room for many events at once; one event is at most NAME_MAX more than its record.
  alignas(inotify_event) char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // none waits (EAGAIN), or the descriptor is unusable
    for (const char* p = buffer; p < buffer + n;) {
      inotify_event event;
      std::memcpy(&event, p, sizeof event);
      const char* name = p + sizeof event;
      p += sizeof event + event.len;
      each({.watch = event.wd,
            .mask = event.mask,
            .name = event.len ? std::string_view(name, strnlen(name, event.len)) : ""});
    }
  }
}

}  // namespace nexil
