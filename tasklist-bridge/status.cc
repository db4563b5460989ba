#include "tasklist-bridge/status.h"

#include <cstring>

namespace tasklist {

Status Status::fromErrno(std::string_view context, int error) {
  // strerror is not thread-safe; the GNU strerror_r returns the text to use.
  char buffer[256];
  const char* text = strerror_r(error, buffer, sizeof buffer);
  return failed(std::string(context) + ": " + text);
}

Status Status::withContext(std::string_view context) const {
  if (ok()) return *this;
  return {code_, std::string(context) + ": " + message_};
}

}  // namespace tasklist
