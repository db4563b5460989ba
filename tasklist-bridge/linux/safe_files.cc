/*
 * Opens, reads, writes and removes files relative to a folder's descriptor. A finished temporary
 * file gets its final name in one of three ways: a link when the file must be new, a plain rename
 * when it may replace whatever is there, and swapIn when it must replace one known version. An
 * empty optional means success from the writing and removing functions, but failure from
 * readWholeFile.
 */
#include "tasklist-bridge/linux/safe_files.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>

namespace tasklist {
namespace {

std::string errorText(const std::string& what) {
  return what + ": " + std::strerror(errno);
}

// FolderWatches::drain skips names with this leading dot or ending, so the temporary files cause
// no rereading. Each thread has its own generator and needs no lock.
std::string temporaryName() {
  static thread_local std::mt19937_64 random{std::random_device{}()};
  return ".nexil-" + std::to_string(random()) + ".tmp";
}

// Exchanges the new version with the one in place, then looks at what came
// out: if it is not the version the change was made from, another program
// wrote in between, and its version goes back in.
std::optional<std::string> swapIn(const AtomicWrite& w, const std::string& tmp) {
  struct stat ours {};
  fstatat(w.dirfd, tmp.c_str(), &ours, AT_SYMLINK_NOFOLLOW);
  if (renameat2(w.dirfd, tmp.c_str(), w.dirfd, w.name.c_str(), RENAME_EXCHANGE) != 0) {
    std::string error = errorText("could not put the task in place");
    unlinkat(w.dirfd, tmp.c_str(), 0);
    return error;
  }
  struct stat out {};
  bool same =
      fstatat(w.dirfd, tmp.c_str(), &out, AT_SYMLINK_NOFOLLOW) == 0 && keyOf(out) == *w.replacing;
  if (!same) {
    // Put theirs back, unless a still newer write has replaced ours already.
    struct stat now {};
    if (fstatat(w.dirfd, w.name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
        now.st_ino == ours.st_ino) {
      renameat2(w.dirfd, tmp.c_str(), w.dirfd, w.name.c_str(), RENAME_EXCHANGE);
    }
  }
  // The temporary name now holds the version that lost: the old one after a good swap, ours once
  // theirs has gone back in.
  unlinkat(w.dirfd, tmp.c_str(), 0);
  fsync(w.dirfd);
  if (!same) return std::string("The task's file changed on disk while it was being saved.");
  return std::nullopt;
}

}  // namespace

// A file renamed into place shows by its inode, an edit in place by its time or size. The time is
// one number: 5 s and 7 ns give 5'000'000'007.
FileKey keyOf(const struct stat& s) {
  return {s.st_ino, s.st_mtim.tv_sec * 1'000'000'000LL + s.st_mtim.tv_nsec, s.st_size};
}

int openBeneath(int dirfd, const std::string& name, int flags, mode_t mode) {
  open_how how{};
  how.flags = static_cast<uint64_t>(flags | O_CLOEXEC);
  // openat2 rejects a nonzero mode when nothing is to be created.
  how.mode = (flags & O_CREAT) ? mode : 0;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
  return static_cast<int>(syscall(SYS_openat2, dirfd, name.c_str(), &how, sizeof how));
}

std::optional<std::string> readWholeFile(int fd) {
  std::string text;
  char buffer[65536];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) return text;
    text.append(buffer, static_cast<size_t>(n));
  }
}

std::optional<std::string> writeAtomically(const AtomicWrite& w, bool* existed) {
  if (existed) *existed = false;
  const std::string tmp = temporaryName();
  int fd = openBeneath(w.dirfd, tmp, O_WRONLY | O_CREAT | O_EXCL, w.mode);
  if (fd < 0) return errorText("could not create a file in the list");
  auto fail = [&](const std::string& what) {
    std::string text = errorText(what);
    close(fd);
    unlinkat(w.dirfd, tmp.c_str(), 0);
    return text;
  };
  // write may take only part of the text, so each round goes on from what is done.
  for (size_t done = 0; done < w.text.size();) {
    ssize_t n = write(fd, w.text.data() + done, w.text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail("could not write the task");
    done += static_cast<size_t>(n);
  }
  struct stat folder {};
  // Only root can give files away. The owner is set while the file still has its temporary name,
  // so it never appears under the final one with the wrong owner.
  if (geteuid() == 0 && fstat(w.dirfd, &folder) == 0 &&
      fchown(fd, folder.st_uid, folder.st_gid) != 0) {
    return fail("could not give the file to the folder's owner");
  }
  // The modification time carries lastModified: never let it go backwards.
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  auto wanted =
      std::chrono::duration_cast<std::chrono::nanoseconds>(w.notBefore.time_since_epoch());
  if (wanted.count() > now.tv_sec * 1'000'000'000LL + now.tv_nsec) {
    // A notBefore of 4'000'000'000'500'000'000 ns splits into 4'000'000'000 s and 500'000'000 ns.
    // This comes before fsync so that the time reaches the disk with the text.
    timespec times[2] = {{0, UTIME_NOW},
                         {static_cast<time_t>(wanted.count() / 1'000'000'000),
                          static_cast<long>(wanted.count() % 1'000'000'000)}};
    futimens(fd, times);
  }
  if (fsync(fd) != 0) return fail("could not write the task to disk");
  close(fd);
  fd = -1;
  if (std::getenv("NEXIL_TASKLIST_TEST_CRASH_BEFORE_RENAME")) std::_Exit(86);  // crash tests only

  if (w.replace && w.replacing) return swapIn(w, tmp);
  // linkat fails with EEXIST where a rename would silently replace the file.
  int result = w.replace ? renameat(w.dirfd, tmp.c_str(), w.dirfd, w.name.c_str())
                         : linkat(w.dirfd, tmp.c_str(), w.dirfd, w.name.c_str(), 0);
  // Saved because the unlinkat below may change errno, which decides *existed and the message.
  int linkError = errno;
  if (!w.replace) unlinkat(w.dirfd, tmp.c_str(), 0);
  if (result != 0) {
    if (!w.replace) {
      errno = linkError;
      if (existed) *existed = linkError == EEXIST;
    } else {
      unlinkat(w.dirfd, tmp.c_str(), 0);
    }
    return errorText("could not put the task in place");
  }
  fsync(w.dirfd);
  return std::nullopt;
}

std::optional<std::string> removeFile(int dirfd, const std::string& name) {
  if (unlinkat(dirfd, name.c_str(), 0) != 0) return errorText("could not remove the task");
  fsync(dirfd);
  return std::nullopt;
}

}  // namespace tasklist
