#include "tasklist-bridge/linux/files/safe_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <vector>

#include "protocol/channel.h"
#include "tasklist-bridge/log_line.h"

namespace tasklist {
namespace {

using std::chrono::nanoseconds;

constexpr const char* TEMPORARY_PREFIX = ".nexil-";
constexpr const char* TEMPORARY_SUFFIX = ".tmp";

std::string randomDigits() {
  static thread_local std::mt19937_64 random{std::random_device{}()};
  return std::to_string(random());
}

std::string temporaryName() {
  return TEMPORARY_PREFIX + randomDigits() + TEMPORARY_SUFFIX;
}

// For steps whose failure does not change the answer: once the new version is
// in place the save has happened, and what fails after that (removing the old
// version, syncing the folder) is told, not answered.
void logIfFailed(const Status& status) {
  if (!status.ok()) logLine(status.message());
}

int64_t nanosecondsOf(const timespec& t) {
  return t.tv_sec * 1'000'000'000LL + t.tv_nsec;
}

timespec timespecOf(Timestamp t) {
  auto ns = std::chrono::duration_cast<nanoseconds>(t.time_since_epoch()).count();
  return {static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
}

// The folders' locks for as long as it lives, taken in the order of the
// folders' inodes, so that two bridges moving tasks opposite ways cannot each
// wait for the other.
class FolderLocks {
 public:
  explicit FolderLocks(FileSystem& fs) : fs_(fs) {}
  FolderLocks(const FolderLocks&) = delete;
  FolderLocks& operator=(const FolderLocks&) = delete;
  ~FolderLocks() {
    for (int fd : held_) fs_.unlock(fd);
  }

  Status take(const std::vector<int>& folders) {
    std::vector<std::pair<ino_t, int>> ordered;
    for (int fd : folders) {
      struct stat info {};
      if (Status s = fs_.stat(fd, info); !s.ok()) return s;
      ordered.emplace_back(info.st_ino, fd);
    }
    std::sort(ordered.begin(), ordered.end());
    for (const auto& [inode, fd] : ordered) {
      if (Status s = fs_.lock(fd); !s.ok()) return s;
      held_.push_back(fd);
    }
    return {};
  }

 private:
  FileSystem& fs_;
  std::vector<int> held_;
};

}  // namespace

FileKey keyOf(const struct stat& s) {
  return {s.st_ino, nanosecondsOf(s.st_mtim), nanosecondsOf(s.st_ctim), s.st_size};
}

Timestamp lastChangeOf(const FileKey& key) {
  return Timestamp(std::chrono::floor<std::chrono::milliseconds>(
      nanoseconds(std::max(key.modifiedNs, key.changedNs))));
}

bool SafeFiles::isTemporaryName(const std::string& name) {
  return name.starts_with(TEMPORARY_PREFIX) && name.ends_with(TEMPORARY_SUFFIX);
}

Status SafeFiles::read(int folder, const std::string& name, FileVersion& version) {
  Fd file;
  // O_NONBLOCK: opening a FIFO must not wait for a writer.
  if (Status s = fs_.openBeneath(folder, name, O_RDONLY | O_NONBLOCK | O_NOCTTY, 0, file);
      !s.ok()) {
    return s;
  }
  struct stat info {};
  if (Status s = fs_.stat(file.get(), info); !s.ok()) return s;
  if (!S_ISREG(info.st_mode)) return Status::failed(name + " is not a regular file");
  version.key = keyOf(info);
  return fs_.readAll(file.get(), static_cast<size_t>(info.st_size), version.text);
}

Status SafeFiles::writeTemporary(int folder, const std::string& text, const WriteOptions& options,
                                 std::string& name, ino_t& inode) {
  name = temporaryName();
  Fd file;
  if (Status s = fs_.openBeneath(folder, name, O_WRONLY | O_CREAT | O_EXCL, options.mode, file);
      !s.ok()) {
    return s.withContext("could not create a file in the list");
  }
  auto fail = [&](const Status& why) {
    file = Fd();
    logIfFailed(fs_.unlink(folder, name));  // ours, just made; nothing else can hold the name
    return why;
  };
  if (Status s = fs_.writeAll(file.get(), text); !s.ok()) return fail(s);
  struct stat info {
  }, owner{};
  if (Status s = fs_.stat(file.get(), info); !s.ok()) return fail(s);
  inode = info.st_ino;
  // New files take the folder's owner, so that the user's own tools can
  // change what a bridge running as root wrote.
  if (geteuid() == 0) {
    if (Status s = fs_.stat(folder, owner); !s.ok()) return fail(s);
    if (owner.st_uid != info.st_uid || owner.st_gid != info.st_gid) {
      if (Status s = fs_.setOwner(file.get(), owner.st_uid, owner.st_gid); !s.ok()) return fail(s);
    }
  }
  // The modification time carries lastModified, which must never go back.
  if (nanosecondsOf(info.st_mtim) <
      std::chrono::duration_cast<nanoseconds>(options.notBefore.time_since_epoch()).count()) {
    if (Status s = fs_.setModificationTime(file.get(), timespecOf(options.notBefore)); !s.ok()) {
      return fail(s);
    }
  }
  if (Status s = fs_.sync(file.get()); !s.ok()) return fail(s);
  return {};
}

Status SafeFiles::unlinkIfStill(int folder, const std::string& name, ino_t inode) {
  struct stat info {};
  if (Status s = fs_.statAt(folder, name, info); !s.ok()) return s;
  if (info.st_ino != inode) return Status::conflict(name + " holds another file now");
  return fs_.unlink(folder, name);
}

Status SafeFiles::keepAsConflict(int folder, const std::string& temporary, const std::string& name,
                                 std::string& kept) {
  // Visible to the user, never read as a task (vdir readers read *.ics only).
  kept = name + "." + randomDigits() + ".conflict";
  return fs_.rename(folder, temporary, folder, kept, RenameMode::noReplace);
}

Status SafeFiles::create(int folder, const std::string& name, const std::string& text,
                         const WriteOptions& options) {
  std::string temporary;
  ino_t inode = 0;
  if (Status s = writeTemporary(folder, text, options, temporary, inode); !s.ok()) return s;
  // A link, not a rename: it fails instead of replacing a file of that name.
  Status linked = fs_.link(folder, temporary, name);
  Status unlinked = fs_.unlink(folder, temporary);
  if (!linked.ok()) return linked;
  logIfFailed(unlinked);
  logIfFailed(fs_.sync(folder));
  return {};
}

Status SafeFiles::replace(int folder, const std::string& name, const FileVersion& from,
                          const std::string& text, const WriteOptions& options) {
  FolderLocks locks(fs_);
  if (Status s = locks.take({folder}); !s.ok()) return s;
  return replaceLocked(folder, name, from, text, options);
}

Status SafeFiles::replaceLocked(int folder, const std::string& name, const FileVersion& from,
                                const std::string& text, const WriteOptions& options) {
  Status changed = Status::conflict("the task's file changed on disk since it was read");
  // The new version is ready before the look at the old one, so that only a
  // moment passes between that look and the swap.
  std::string temporary;
  ino_t ours = 0;
  if (Status s = writeTemporary(folder, text, options, temporary, ours); !s.ok()) return s;
  struct stat before {};
  Status looked = fs_.statAt(folder, name, before);
  if (!looked.ok() || keyOf(before) != from.key) {
    logIfFailed(unlinkIfStill(folder, temporary, ours));
    return looked.ok() || looked.code() == Status::Code::notFound ? changed : looked;
  }
  if (Status s = fs_.rename(folder, temporary, folder, name, RenameMode::exchange); !s.ok()) {
    logIfFailed(unlinkIfStill(folder, temporary, ours));
    return s.code() == Status::Code::notFound ? changed : s;
  }
  // The temporary name now holds what was in place: the version read, unless
  // another program wrote in between.
  FileVersion displaced;
  looked = read(folder, temporary, displaced);
  if (looked.ok() && displaced.key.inode == from.key.inode && displaced.text == from.text) {
    logIfFailed(fs_.unlink(folder, temporary));
    logIfFailed(fs_.sync(folder));
    return {};
  }
  // Another version was in place: put it back while ours is still there.
  struct stat now {};
  Status s = fs_.statAt(folder, name, now);
  if (s.ok() && now.st_ino == ours) {
    s = fs_.rename(folder, temporary, folder, name, RenameMode::exchange);
    if (s.ok()) {
      logIfFailed(unlinkIfStill(folder, temporary, ours));
      logIfFailed(fs_.sync(folder));
      return Status::conflict("the task's file changed on disk while it was being saved");
    }
  }
  // A third version is in place, or theirs cannot go back: keep theirs in sight.
  std::string kept;
  if (Status k = keepAsConflict(folder, temporary, name, kept); !k.ok()) {
    return k.withContext(
        "another program wrote the task while it was being saved, and its "
        "version is left in " +
        temporary);
  }
  logIfFailed(fs_.sync(folder));
  if (s.ok() && now.st_ino != ours) {
    return Status::conflict(
        "the task's file changed on disk while it was being saved; "
        "one version is kept in " +
        kept);
  }
  return Status::failed(
      "the task was saved over another program's version, which could not "
      "be put back and is kept in " +
      kept);
}

Status SafeFiles::remove(int folder, const std::string& name, const FileVersion& from) {
  FolderLocks locks(fs_);
  if (Status s = locks.take({folder}); !s.ok()) return s;
  Status changed = Status::conflict("the task's file changed on disk since it was read");
  struct stat before {};
  if (Status s = fs_.statAt(folder, name, before); !s.ok()) {
    return s.code() == Status::Code::notFound ? changed : s;
  }
  if (keyOf(before) != from.key) return changed;
  // Aside first, then a look at what was taken: a removal is as careful as a save.
  const std::string aside = temporaryName();
  if (Status s = fs_.rename(folder, name, folder, aside, RenameMode::noReplace); !s.ok()) {
    return s.code() == Status::Code::notFound ? changed : s;
  }
  FileVersion taken;
  Status looked = read(folder, aside, taken);
  if (looked.ok() && taken.key.inode == from.key.inode && taken.text == from.text) {
    logIfFailed(fs_.unlink(folder, aside));
    logIfFailed(fs_.sync(folder));
    return {};
  }
  if (fs_.rename(folder, aside, folder, name, RenameMode::noReplace).ok()) {
    logIfFailed(fs_.sync(folder));
    return Status::conflict("the task's file changed on disk while it was being removed");
  }
  std::string kept;
  if (Status k = keepAsConflict(folder, aside, name, kept); !k.ok()) {
    return k.withContext(
        "another program wrote the task while it was being removed, and its "
        "version is left in " +
        aside);
  }
  logIfFailed(fs_.sync(folder));
  return Status::conflict(
      "the task's file changed on disk while it was being removed; "
      "that version is kept in " +
      kept);
}

Status SafeFiles::move(int folder, const std::string& name, const FileVersion& from, int to,
                       const std::string& toName, const std::string& text,
                       const WriteOptions& options) {
  FolderLocks locks(fs_);
  if (Status s = locks.take({folder, to}); !s.ok()) return s;
  Status changed = Status::conflict("the task's file changed on disk since it was read");
  struct stat before {};
  if (Status s = fs_.statAt(folder, name, before); !s.ok()) {
    return s.code() == Status::Code::notFound ? changed : s;
  }
  if (keyOf(before) != from.key) return changed;
  if (Status s = fs_.rename(folder, name, to, toName, RenameMode::noReplace); !s.ok()) {
    return s.code() == Status::Code::notFound ? changed : s;
  }
  // Whatever is in the new place goes back to the old one: the version that
  // was moved, as another program may have changed it meanwhile.
  auto moveBack = [&](const Status& why) {
    Status back = fs_.rename(to, toName, folder, name, RenameMode::noReplace);
    // Moved on again by another program: nothing of ours is in place.
    if (back.code() == Status::Code::notFound) return changed;
    if (!back.ok()) {
      return Status::failed(why.message() + "; the task is left in the other list (" +
                            back.message() + ")");
    }
    logIfFailed(fs_.sync(folder));
    return why;
  };
  FileVersion moved;
  Status looked = read(to, toName, moved);
  if (!looked.ok()) return moveBack(looked);
  if (moved.key.inode != from.key.inode || moved.text != from.text) return moveBack(changed);
  if (Status s = replaceLocked(to, toName, moved, text, options); !s.ok()) return moveBack(s);
  logIfFailed(fs_.sync(folder));
  return {};
}

void SafeFiles::removeIfStaleTemporary(int folder, const std::string& name,
                                       Timestamp changedBefore) {
  struct stat info {};
  if (!isTemporaryName(name) || !fs_.statAt(folder, name, info).ok()) return;
  const auto changed = std::chrono::floor<std::chrono::milliseconds>(
      std::chrono::sys_time<nanoseconds>(nanoseconds(nanosecondsOf(info.st_ctim))));
  // A failure here only leaves the file for the next time.
  if (S_ISREG(info.st_mode) && changed < changedBefore) (void)fs_.unlink(folder, name);
}

}  // namespace tasklist
