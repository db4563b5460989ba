// Reading and writing the files of a list folder so that nothing another
// program wrote is lost and no file is ever torn:
// - a version is read through one open file, so its key and its text belong
//   together;
// - every write goes to a temporary file that is synced and then swapped in;
// - a replace or a removal is checked against the version it was made from
//   after the swap, and undone when another program wrote in between; a
//   version that cannot be put back is kept under a conflict name;
// - a move to another list is one rename, so the file is never in two lists
//   and never in none;
// - a name is unlinked only while it holds a file of ours;
// - a change takes the folder's lock, so that bridges wait for each other
//   (other programs do not lock: the checks above catch them).
#pragma once

#include <sys/stat.h>

#include <string>

#include "tasklist-bridge/linux/files/file_system.h"
#include "tasklist-bridge/reminder_store.h"
#include "tasklist-bridge/status.h"

namespace tasklist {

// What tells one version of a file from another. The change time moves on
// every change of the file, also when a tool puts the modification time back
// (cp -p, rsync -t), and nobody can set it.
struct FileKey {
  ino_t inode = 0;
  int64_t modifiedNs = 0;
  int64_t changedNs = 0;
  off_t size = 0;
  bool operator==(const FileKey&) const = default;
};
FileKey keyOf(const struct stat& s);
// When the version was last changed, to the millisecond: the later of its
// modification and change times.
Timestamp lastChangeOf(const FileKey& key);

struct FileVersion {
  FileKey key;
  std::string text;
};

struct WriteOptions {
  mode_t mode = 0644;
  Timestamp notBefore{};  // the new file's modification time is at least this
};

class SafeFiles {
 public:
  explicit SafeFiles(FileSystem& fs) : fs_(fs) {}
  FileSystem& files() const { return fs_; }

  // A regular file below the folder, read through one open file. A FIFO or a
  // device is refused without blocking; a missing file is notFound.
  Status read(int folder, const std::string& name, FileVersion& version);
  // Creates the file; a conflict when the name is taken (nothing is replaced).
  Status create(int folder, const std::string& name, const std::string& text,
                const WriteOptions& options);
  // Replaces `from` with the text; a conflict when the file is another
  // version by the time the text is in place, which then stays (or is kept
  // under a conflict name if it cannot).
  Status replace(int folder, const std::string& name, const FileVersion& from,
                 const std::string& text, const WriteOptions& options);
  // Removes the file if it is still `from`; a conflict, leaving it, if not.
  Status remove(int folder, const std::string& name, const FileVersion& from);
  // Moves `from` to the folder `to` under `toName` in one rename, so that the
  // file is always in exactly one list, then replaces it with the text. When
  // another program changed the file meanwhile, its version goes back where
  // it was: a conflict. `toName` must be free in `to` (else a conflict).
  Status move(int folder, const std::string& name, const FileVersion& from, int to,
              const std::string& toName, const std::string& text, const WriteOptions& options);
  // Removes the file if it is one of this program's temporary files and was
  // last changed before `changedBefore`: left behind by a process that died
  // while saving.
  void removeIfStaleTemporary(int folder, const std::string& name, Timestamp changedBefore);

  // Names of this program's temporary files, which readers skip.
  static bool isTemporaryName(const std::string& name);

 private:
  Status replaceLocked(int folder, const std::string& name, const FileVersion& from,
                       const std::string& text, const WriteOptions& options);
  Status writeTemporary(int folder, const std::string& text, const WriteOptions& options,
                        std::string& name, ino_t& inode);
  // Unlinks `name` if it still holds the file `inode`.
  Status unlinkIfStill(int folder, const std::string& name, ino_t inode);
  // Gives a displaced version a visible name beside `name`, so it is not lost.
  Status keepAsConflict(int folder, const std::string& temporary, const std::string& name,
                        std::string& kept);

  FileSystem& fs_;
};

}  // namespace tasklist
