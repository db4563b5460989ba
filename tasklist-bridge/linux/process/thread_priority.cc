#include "tasklist-bridge/linux/process/thread_priority.h"

#include <sys/resource.h>
#include <unistd.h>

namespace tasklist {
namespace {

constexpr int LOWEST_PRIORITY = 19;  // a nice value

}  // namespace

void lowerThisThreadsPriority() {
  // On Linux a thread's id names it alone. This fails only for a thread that
  // is gone; then nothing is lost but time.
  (void)setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), LOWEST_PRIORITY);
}

}  // namespace tasklist
