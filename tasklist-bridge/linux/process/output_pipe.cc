#include "tasklist-bridge/linux/process/output_pipe.h"

#include <fcntl.h>
#include <sys/stat.h>

namespace tasklist {
namespace {

// The most an unprivileged process may ask for by default
// (/proc/sys/fs/pipe-max-size).
constexpr int PIPE_BYTES = 1 << 20;

}  // namespace

void widenOutputPipe(int fd) {
  struct stat s {};
  if (fstat(fd, &s) != 0 || !S_ISFIFO(s.st_mode)) return;
  // EPERM past the user's quota or the system's maximum; the pipe stays as it was.
  (void)fcntl(fd, F_SETPIPE_SZ, PIPE_BYTES);
}

}  // namespace tasklist
