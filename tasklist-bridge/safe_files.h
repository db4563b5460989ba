// File operations inside the store that never leave it and never tear a file.
#pragma once

#include <sys/stat.h>

#include <optional>
#include <string>

#include "tasklist-bridge/reminder_store.h"

namespace tasklist {

// openat2 with RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS: `name` is opened below
// dirfd, and neither "..", an absolute path nor a symbolic link leads out.
int openBeneath(int dirfd, const std::string& name, int flags, mode_t mode = 0);

std::optional<std::string> readWholeFile(int fd);

struct AtomicWrite {
  int dirfd;
  std::string name;
  std::string text;
  bool replace;           // false: fail rather than replace an existing file
  mode_t mode = 0644;     // before the umask
  Timestamp notBefore{};  // the file's mtime is set at least this late
};

// Writes a ".tmp" file in the folder, fsyncs it, then renames it over the
// file (or links it, for a new one), and fsyncs the folder: a crash leaves
// the old file or the new one, never a torn one. New files take the folder's
// owner, so the user's own tools can read what a bridge running as root wrote.
// Returns the error's text on failure; EEXIST when a new file would replace one.
std::optional<std::string> writeAtomically(const AtomicWrite& write, bool* existed = nullptr);

std::optional<std::string> removeFile(int dirfd, const std::string& name);

}  // namespace tasklist
