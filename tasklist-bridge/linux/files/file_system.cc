#include "tasklist-bridge/linux/files/file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <thread>

namespace tasklist {
namespace {

// Sorts out the two errors callers can act on: ENOENT becomes notFound and EEXIST becomes
// conflict, both with the usual errno message. Takes the error as a value, because building
// strings may change errno.
Status fromErrno(std::string_view what, const std::string& name, int error) {
  std::string context(what);
  if (!name.empty()) context += " " + name;
  switch (error) {
    case ENOENT:
      return Status::notFound(Status::fromErrno(context, error).message());
    case EEXIST:
      return Status::conflict(Status::fromErrno(context, error).message());
    default:
      return Status::fromErrno(context, error);
  }
}

}  // namespace

// Links in the path are followed here, unlike in openBeneath. `folder` is left as it was on
// failure.
Status PosixFileSystem::openFolder(const std::string& path, Fd& folder) {
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fromErrno("could not open", path, errno);
  folder = Fd(fd);
  return {};
}

Status PosixFileSystem::openBeneath(int folder, const std::string& name, int flags, mode_t mode,
                                    Fd& file) {
  // A name of one part is one openat of it, refused when it is a link, by
  // the walk: as safe as openat2's resolution, and less work for the kernel
  // (each file of a list is opened so).
  const bool onePart = name.find('/') == std::string::npos;
  if (openat2_.load(std::memory_order_relaxed) && !onePart) {
    open_how how{};
    how.flags = static_cast<uint64_t>(flags | O_CLOEXEC);
    how.mode = (flags & O_CREAT) ? mode : 0;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
    long fd = syscall(SYS_openat2, folder, name.c_str(), &how, sizeof how);
    if (fd >= 0) {
      file = Fd(static_cast<int>(fd));
      return {};
    }
    int error = errno;
    // No openat2 here (before Linux 5.6, or a sandbox's filter): walk instead,
    // from now on. EXDEV and EAGAIN also come of a rename or removal in the
    // folder racing the kernel's check that the file is beneath it (another
    // bridge's save): the walk, which gives the same guarantees, decides.
    if (error == ENOSYS) {
      openat2_.store(false, std::memory_order_relaxed);
    } else if (error != EPERM && error != EXDEV && error != EAGAIN) {
      return fromErrno("could not open", name, error);
    }
  }
  return walkBeneath(folder, name, flags, mode, file);
}

// One component at a time, none of them a link, ".." or empty.
Status PosixFileSystem::walkBeneath(int folder, const std::string& name, int flags, mode_t mode,
                                    Fd& file) {
  // EXDEV is what openat2 reports for a path that leaves the folder, so both ways refuse an
  // absolute name alike.
  if (name.empty() || name.front() == '/') {
    return fromErrno("could not open", name, EXDEV);
  }
  // Owns the folder that `at` borrows. It is replaced only after the next openat has used it, and
  // the caller's own `folder` is never closed.
  Fd current;
  int at = folder;
  size_t start = 0;
  for (;;) {
    size_t slash = name.find('/', start);
    std::string part = name.substr(start, slash == std::string::npos ? slash : slash - start);
    // For "a/b" the parts are "a", opened as a folder, then "b", opened with the caller's flags.
    // "a//b" and "a/" each yield an empty part and are refused.
    if (part.empty() || part == "." || part == "..")
      return fromErrno("could not open", name, EXDEV);
    bool last = slash == std::string::npos;
    int partFlags =
        last ? flags | O_NOFOLLOW | O_CLOEXEC : O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    int fd = ::openat(at, part.c_str(), partFlags, mode);
    // O_NOFOLLOW makes a link in the last place fail with ELOOP, reported as EXDEV like the other
    // refused names.
    if (fd < 0) return fromErrno("could not open", name, errno == ELOOP ? EXDEV : errno);
    current = Fd(fd);
    if (last) {
      file = std::move(current);
      return {};
    }
    at = current.get();
    start = slash + 1;
  }
}

Status PosixFileSystem::openFile(const std::string& path, Fd& file) {
  file = Fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.valid()) return fromErrno("could not open", path, errno);
  return {};
}

// Without followLink a link is described itself, so a dangling one still succeeds.
Status PosixFileSystem::statPath(const std::string& path, bool followLink, struct stat& out) {
  int failed = followLink ? ::stat(path.c_str(), &out) : ::lstat(path.c_str(), &out);
  if (failed != 0) return fromErrno("could not look at", path, errno);
  return {};
}

Status PosixFileSystem::isOnReadOnlyMount(int fd, bool& readOnly) {
  struct statvfs info {};
  if (::fstatvfs(fd, &info) != 0) return fromErrno("could not look at a file system", "", errno);
  readOnly = (info.f_flag & ST_RDONLY) != 0;
  return {};
}

// Resolves links in the part of the path that exists and tidies the rest by text alone, so the
// path need not exist yet. On an error the path comes back unchanged.
std::string PosixFileSystem::canonicalPath(const std::string& path) {
  std::error_code error;
  std::string canonical = std::filesystem::weakly_canonical(path, error).string();
  return error ? path : canonical;
}

Status PosixFileSystem::stat(int fd, struct stat& out) {
  if (::fstat(fd, &out) != 0) return fromErrno("could not look at a file", "", errno);
  return {};
}

Status PosixFileSystem::statAt(int folder, const std::string& name, struct stat& out) {
  if (::fstatat(folder, name.c_str(), &out, AT_SYMLINK_NOFOLLOW) != 0) {
    return fromErrno("could not look at", name, errno);
  }
  return {};
}

// `size` is a hint, not a limit, and reading starts at the descriptor's current position. With
// size 100 the first read asks for 101 bytes: getting 100 ends the loop, while getting 101 means
// the file has grown and reading goes on.
Status PosixFileSystem::readAll(int fd, size_t size, std::string& text) {
  // One byte over, so that one read also tells the end.
  size_t chunk = size + 1;
  size_t used = 0;
  for (;;) {
    if (text.size() < used + chunk) text.resize(used + chunk);
    ssize_t n = ::read(fd, text.data() + used, chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int error = errno;
      text.clear();
      return fromErrno("could not read a file", "", error);
    }
    used += static_cast<size_t>(n);
    // A regular file that gave less than was asked for has ended: local file
    // systems give short reads at the end only, so one read usually does.
    if (static_cast<size_t>(n) < chunk) break;
    // A small hint would otherwise mean tiny reads: size 0 starts with a chunk of 1 byte.
    chunk = std::max<size_t>(chunk, 4096);
  }
  // Cuts off the unused room, and whatever a longer `text` held before the call.
  text.resize(used);
  return {};
}

// write may take only part of the text, so the rest is offered again. After a failure the part
// already written stays in the file.
Status PosixFileSystem::writeAll(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fromErrno("could not write a file", "", errno);
    text.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

Status PosixFileSystem::sync(int fd) {
  if (::fsync(fd) != 0) return fromErrno("could not write to disk", "", errno);
  return {};
}

Status PosixFileSystem::setOwner(int fd, uid_t owner, gid_t group) {
  if (::fchown(fd, owner, group) != 0) return fromErrno("could not change the owner", "", errno);
  return {};
}

Status PosixFileSystem::setModificationTime(int fd, const timespec& time) {
  // The first entry is the access time, which UTIME_OMIT leaves alone.
  timespec times[2] = {{0, UTIME_OMIT}, time};
  if (::futimens(fd, times) != 0) return fromErrno("could not set the time of", "a file", errno);
  return {};
}

Status PosixFileSystem::rename(int fromFolder, const std::string& from, int toFolder,
                               const std::string& to, RenameMode mode) {
  // With noReplace an existing target fails with EEXIST and so becomes a conflict; exchange needs
  // both names to exist; otherwise the target is replaced in one step.
  unsigned flags = mode == RenameMode::noReplace  ? RENAME_NOREPLACE
                   : mode == RenameMode::exchange ? RENAME_EXCHANGE
                                                  : 0;
  if (::renameat2(fromFolder, from.c_str(), toFolder, to.c_str(), flags) != 0) {
    return fromErrno("could not rename", from, errno);
  }
  return {};
}

// A hard link never replaces its target: an existing `to` is a conflict.
Status PosixFileSystem::link(int folder, const std::string& from, const std::string& to) {
  if (::linkat(folder, from.c_str(), folder, to.c_str(), 0) != 0) {
    return fromErrno("could not link", to, errno);
  }
  return {};
}

// Without AT_REMOVEDIR this does not remove folders.
Status PosixFileSystem::unlink(int folder, const std::string& name) {
  if (::unlinkat(folder, name.c_str(), 0) != 0) return fromErrno("could not remove", name, errno);
  return {};
}

Status PosixFileSystem::makeFolder(int folder, const std::string& name, mode_t mode) {
  if (::mkdirat(folder, name.c_str(), mode) != 0) return fromErrno("could not create", name, errno);
  return {};
}

Status PosixFileSystem::list(int folder, std::vector<FolderEntry>& entries) {
  entries.clear();
  // A second descriptor for the stream: closedir closes it, not the caller's.
  Fd copyOwned(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!copyOwned.valid()) return fromErrno("could not list a folder", "", errno);
  DIR* dir = ::fdopendir(copyOwned.get());
  if (!dir) return fromErrno("could not list a folder", "", errno);
  const int copy = copyOwned.release();  // the stream's now
  // The stream is this call's own, so readdir's state is not shared. errno
  // tells its end from a failure only when cleared before each call: a
  // failed fstatat below (a file removed meanwhile) must not count.
  for (;;) {
    errno = 0;
    dirent* entry = ::readdir(dir);  // NOLINT(concurrency-mt-unsafe)
    if (!entry) break;
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    bool isFolder = entry->d_type == DT_DIR;
    if (entry->d_type == DT_UNKNOWN) {
      struct stat s {};
      isFolder = ::fstatat(copy, entry->d_name, &s, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(s.st_mode);
    }
    entries.push_back({entry->d_name, isFolder});
  }
  int error = errno;
  ::closedir(dir);
  if (error != 0) return fromErrno("could not list a folder", "", error);
  std::sort(entries.begin(), entries.end());
  return {};
}

// flock locks belong to the open file description, so two separate opens exclude each other even
// within one process, and closing the last descriptor of one releases its lock.
Status PosixFileSystem::lock(int fd) {
  // Another bridge holds a folder's lock for the few milliseconds of a save;
  // one that holds it for seconds is stuck, and the save fails instead.
  using std::chrono::milliseconds;
  for (int waited = 0;; ++waited) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return {};
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return fromErrno("could not lock", "a list", errno);
    // Tries are 1 ms apart, so this gives up after about two seconds, or somewhat more as sleeps
    // overrun.
    if (waited == 2000) return Status::failed("another program keeps the list locked");
    std::this_thread::sleep_for(milliseconds(1));
  }
}

void PosixFileSystem::unlock(int fd) {
  ::flock(fd, LOCK_UN);  // only fails for a descriptor that holds no lock
}

Status makeFolders(FileSystem& files, const std::string& path, mode_t mode) {
  std::string made;
  for (size_t start = 0; start <= path.size();) {
    size_t slash = path.find('/', start);
    made = path.substr(0, slash);
    start = slash == std::string::npos ? path.size() + 1 : slash + 1;
    if (made.empty()) continue;
    // An absolute path is taken as it is, whatever folder is given.
    Status status = files.makeFolder(AT_FDCWD, made, mode);
    if (!status.ok() && status.code() != Status::Code::conflict) return status;
  }
  return {};
}

}  // namespace tasklist
