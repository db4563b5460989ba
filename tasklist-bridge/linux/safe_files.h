// File operations inside the store that never leave it and never tear a file.
#pragma once

#include <sys/stat.h>

#include <optional>
#include <string>

#include "tasklist-bridge/reminder_store.h"

namespace tasklist {

// openat2 with RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS: `name` is opened below
// dirfd, and neither "..", an absolute path nor a symbolic link leads out.
// What tells one version of a file from another.
struct FileKey {
  ino_t inode = 0;
  int64_t mtimeNs = 0;
  off_t size = 0;
  bool operator==(const FileKey&) const = default;
};
FileKey keyOf(const struct stat& s);

int openBeneath(int dirfd, const std::string& name, int flags, mode_t mode = 0);

std::optional<std::string> readWholeFile(int fd);

struct AtomicWrite {
  int dirfd;
  std::string name;
  std::string text;
  bool replace;           // false: fail rather than replace an existing file
  mode_t mode = 0644;     // before the umask
  Timestamp notBefore{};  // the file's mtime is set at least this late
  // With replace: the version being replaced. If the file is another version
  // by the time the new one goes in, the other version is put back and the
  // write fails: another program wrote in between.
  std::optional<FileKey> replacing;
};

// Writes a ".tmp" file in the folder, fsyncs it, then renames it over the
// file (or links it, for a new one), and fsyncs the folder: a crash leaves
// the old file or the new one, never a torn one. New files take the folder's
// owner, so the user's own tools can read what a bridge running as root wrote.
// Returns the error's text on failure; *existed tells when a new file would
// have replaced one.
std::optional<std::string> writeAtomically(const AtomicWrite& write, bool* existed = nullptr);

std::optional<std::string> removeFile(int dirfd, const std::string& name);

}  // namespace tasklist
