// The file operations the iCalendar store makes, behind one narrow interface:
// PosixFileSystem for the program, and in tests a fault-injecting one that
// can fail any call or let another writer in between two of them. Every
// operation reports a Status; nothing throws.
//
// Thread-safety: the implementations hold no state that calls share (the
// POSIX one only a flag set once), so any thread may call them.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>

#include <atomic>
#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/unique_fd.h"
#include "tasklist-bridge/status.h"

namespace tasklist {

// What is written through an open descriptor is fsynced before it matters, so
// the result of its close is of no use.
using Fd = nexil::UniqueFd;

struct FolderEntry {
  std::string name;
  bool isFolder = false;  // a folder itself, not a link to one
  bool operator<(const FolderEntry& other) const { return name < other.name; }
};

enum class RenameMode {
  replace,    // rename(2): whatever has the new name goes
  noReplace,  // fails with a conflict when the new name exists
  exchange,   // both names must exist; they swap files atomically
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // A folder by its path, links followed: the user may keep the store behind one.
  virtual Status openFolder(const std::string& path, Fd& folder) = 0;
  // `name` below the folder, never leaving it: "..", an absolute path or a
  // symbolic link anywhere on the way fail. Always close-on-exec.
  virtual Status openBeneath(int folder, const std::string& name, int flags, mode_t mode,
                             Fd& file) = 0;
  // A file by its path, links followed, for reading; close-on-exec.
  virtual Status openFile(const std::string& path, Fd& file) = 0;
  virtual Status stat(int fd, struct stat& out) = 0;
  // The file `name` in the folder itself, a link not followed.
  virtual Status statAt(int folder, const std::string& name, struct stat& out) = 0;
  // A file by its path; a link at its end followed only when asked.
  virtual Status statPath(const std::string& path, bool followLink, struct stat& out) = 0;
  // Whether the file system the open file is on is mounted read-only.
  virtual Status isOnReadOnlyMount(int fd, bool& readOnly) = 0;
  // The path with links and dots resolved as far as it exists (the rest
  // kept as written); the path itself when that fails.
  virtual std::string canonicalPath(const std::string& path) = 0;
  // The whole of a regular file from its current offset, `size` bytes as its
  // stat told (it is read on if it has grown since).
  virtual Status readAll(int fd, size_t size, std::string& text) = 0;
  virtual Status writeAll(int fd, std::string_view text) = 0;
  virtual Status sync(int fd) = 0;
  virtual Status setOwner(int fd, uid_t owner, gid_t group) = 0;
  virtual Status setModificationTime(int fd, const timespec& time) = 0;
  // Within one file system; `to` may be in another folder.
  virtual Status rename(int fromFolder, const std::string& from, int toFolder,
                        const std::string& to, RenameMode mode) = 0;
  // A second name for the file; fails with a conflict when `to` exists.
  virtual Status link(int folder, const std::string& from, const std::string& to) = 0;
  virtual Status unlink(int folder, const std::string& name) = 0;
  virtual Status makeFolder(int folder, const std::string& name, mode_t mode) = 0;
  // The folder's entries but "." and "..", sorted by name.
  virtual Status list(int folder, std::vector<FolderEntry>& entries) = 0;
  // An advisory lock on the open file (flock): waits a little for another
  // process that holds it, then fails. Released by unlock or closing.
  virtual Status lock(int fd) = 0;
  virtual void unlock(int fd) = 0;
};

// Makes the folder at `path` and those above it that are missing, with
// `mode`; those there already are left as they are.
Status makeFolders(FileSystem& files, const std::string& path, mode_t mode);

// The real thing. openBeneath uses openat2 (RESOLVE_BENEATH and
// RESOLVE_NO_SYMLINKS) for a path of several components; for one, and where
// the kernel or a sandbox lacks openat2, a walk that opens one component at
// a time with O_NOFOLLOW gives the same guarantees.
class PosixFileSystem final : public FileSystem {
 public:
  // withOpenat2 false forces the walk, as on a kernel without openat2.
  explicit PosixFileSystem(bool withOpenat2 = true) : openat2_(withOpenat2) {}

  Status openFolder(const std::string& path, Fd& folder) override;
  Status openBeneath(int folder, const std::string& name, int flags, mode_t mode,
                     Fd& file) override;
  Status openFile(const std::string& path, Fd& file) override;
  Status stat(int fd, struct stat& out) override;
  Status statAt(int folder, const std::string& name, struct stat& out) override;
  Status statPath(const std::string& path, bool followLink, struct stat& out) override;
  Status isOnReadOnlyMount(int fd, bool& readOnly) override;
  std::string canonicalPath(const std::string& path) override;
  Status readAll(int fd, size_t size, std::string& text) override;
  Status writeAll(int fd, std::string_view text) override;
  Status sync(int fd) override;
  Status setOwner(int fd, uid_t owner, gid_t group) override;
  Status setModificationTime(int fd, const timespec& time) override;
  Status rename(int fromFolder, const std::string& from, int toFolder, const std::string& to,
                RenameMode mode) override;
  Status link(int folder, const std::string& from, const std::string& to) override;
  Status unlink(int folder, const std::string& name) override;
  Status makeFolder(int folder, const std::string& name, mode_t mode) override;
  Status list(int folder, std::vector<FolderEntry>& entries) override;
  Status lock(int fd) override;
  void unlock(int fd) override;

 private:
  Status walkBeneath(int folder, const std::string& name, int flags, mode_t mode, Fd& file);

  std::atomic<bool> openat2_;  // cleared for good once the kernel says it has no openat2
};

}  // namespace tasklist
