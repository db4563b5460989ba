/*
 * Runs the callbacks of a CopyMove one after the other, going on to the next only as the result of
 * the last requires.
 */
#include "tasklist-bridge/copy_move.h"

namespace tasklist {

Status moveByCopy(const CopyMove& move) {
  if (Status s = move.copy(); !s.ok()) return s;
  Status removal = move.removeOriginal();
  if (removal.ok()) return {};
  if (Status undo = move.removeCopy(); !undo.ok()) {
    return Status::failed("The reminder was copied to " + move.newPlace +
                          " but could not be removed from " + move.oldPlace + " (" +
                          removal.message() + ") nor from " + move.newPlace + " again (" +
                          undo.message() + ").");
  }
  // The copy is gone again, so the caller gets the first refusal with its own code.
  return removal;
}

}  // namespace tasklist
