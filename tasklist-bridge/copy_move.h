// Moving a reminder between two places that cannot move it in one step (two
// lists of the desktop's store, two stores): the copy is made, then the
// original removed; when that fails, the copy is removed again, so that the
// reminder is in one place, and when even that fails, both failures are said.
#pragma once

#include <functional>
#include <string>

#include "tasklist-bridge/status.h"

namespace tasklist {

struct CopyMove {
  std::function<Status()> copy;
  std::function<Status()> removeOriginal;
  std::function<Status()> removeCopy;
  std::string newPlace;  // as the message names it: "Work", "the new list"
  std::string oldPlace;
};

// The copy's failure, or the original's removal's, as they are; done when
// both succeed.
Status moveByCopy(const CopyMove& move);

}  // namespace tasklist
