// PosixFileSystem against the C library's answers that a test folder on this
// machine's file system never gives: readdir, fstatat and syscall are replaced
// in this test program (its own definitions come before the C library's) and
// pass through to the real ones until a test asks otherwise.
#include "tasklist-bridge/linux/files/file_system.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <filesystem>
#include <fstream>

namespace {

// A file system that does not say what kind each entry is (DT_UNKNOWN, as
// XFS without ftype and some network file systems do), and, when asked,
// whose entries are gone by the time they are looked at (another program
// removed them). The stand-ins count their calls, so a test knows they ran.
enum class Entries { asTheyAre, ofUnknownKind, ofUnknownKindThatVanish };
std::atomic<Entries> entries{Entries::asTheyAre};
std::atomic<int> entriesRead{0};
std::atomic<int> entriesLookedAt{0};

// openat2 failing the next few times with this error, as when a rename in the
// folder races the kernel's check that the file is beneath it.
std::atomic<int> openat2Failures{0};
std::atomic<int> openat2Error{0};

}  // namespace

extern "C" long syscall(long number, ...) {
  static auto real = reinterpret_cast<long (*)(long, ...)>(dlsym(RTLD_NEXT, "syscall"));
  va_list args;
  va_start(args, number);
  long a[6];
  for (long& arg : a) arg = va_arg(args, long);
  va_end(args);
  if (number == SYS_openat2 && openat2Failures > 0) {
    --openat2Failures;
    errno = openat2Error;
    return -1;
  }
  return real(number, a[0], a[1], a[2], a[3], a[4], a[5]);
}

extern "C" dirent* readdir(DIR* dir) {
  static auto real = reinterpret_cast<dirent* (*)(DIR*)>(dlsym(RTLD_NEXT, "readdir"));
  dirent* entry = real(dir);
  if (entry && entries != Entries::asTheyAre) {
    ++entriesRead;
    entry->d_type = DT_UNKNOWN;
  }
  return entry;
}

extern "C" int fstatat(int folder, const char* path, struct stat* buf, int flags) {
  static auto real =
      reinterpret_cast<int (*)(int, const char*, struct stat*, int)>(dlsym(RTLD_NEXT, "fstatat"));
  if (entries != Entries::asTheyAre) ++entriesLookedAt;
  if (entries == Entries::ofUnknownKindThatVanish) {
    errno = ENOENT;
    return -1;
  }
  return real(folder, path, buf, flags);
}

namespace tasklist {
namespace {

// Entries of unknown kind are looked at one by one; one removed meanwhile is
// not a folder, and does not fail the list.
TEST(PosixFileSystem, EntriesOfUnknownKindAreLookedAtAndOneRemovedDoesNotFailTheList) {
  std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("file-system-test-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder / "sub");
  std::ofstream(folder / "a.ics") << "x";
  std::ofstream(folder / "sub" / "b.ics") << "x";
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);

  struct Case {
    Entries entries;
    bool subIsAFolder;
  };
  for (const Case& c :
       {Case{Entries::ofUnknownKind, true}, Case{Entries::ofUnknownKindThatVanish, false}}) {
    SCOPED_TRACE(c.subIsAFolder ? "of unknown kind" : "of unknown kind, vanishing");
    ASSERT_EQ(::lseek(fd, 0, SEEK_SET), 0);
    PosixFileSystem files;
    std::vector<FolderEntry> listed;
    entriesRead = entriesLookedAt = 0;
    entries = c.entries;
    Status status = files.list(fd, listed);
    entries = Entries::asTheyAre;
    EXPECT_TRUE(status.ok()) << status.message();
    EXPECT_GE(entriesRead, 2) << "readdir's stand-in was not called";
    EXPECT_EQ(entriesLookedAt, 2) << "each entry of unknown kind is looked at once";
    ASSERT_EQ(listed.size(), 2U);
    EXPECT_EQ(listed[0].name, "a.ics");
    EXPECT_FALSE(listed[0].isFolder);
    EXPECT_EQ(listed[1].name, "sub");
    EXPECT_EQ(listed[1].isFolder, c.subIsAFolder);
  }

  ::close(fd);
  std::filesystem::remove_all(folder);
}

// Another bridge's save renames and removes files in the folder while this
// one opens them: openat2 may then say EXDEV or EAGAIN for a file that is
// beneath the folder all along. The open is done the other safe way, which
// still refuses what openat2 would.
TEST(PosixFileSystem, AnOpenThatRacesARenameInTheFolderIsDoneTheOtherWay) {
  std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                 ("file-system-race-test-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder / "sub");
  std::ofstream(folder / "a.ics") << "x";
  std::ofstream(folder / "sub" / "b.ics") << "x";
  std::filesystem::create_symlink("/etc/passwd", folder / "link.ics");
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  PosixFileSystem files;
  for (int error : {EXDEV, EAGAIN}) {
    SCOPED_TRACE(error);
    Fd opened;
    openat2Error = error;
    openat2Failures = 1;
    EXPECT_TRUE(files.openBeneath(fd, "sub/b.ics", O_RDONLY, 0, opened).ok());
    EXPECT_EQ(openat2Failures, 0) << "syscall's stand-in was not called";
    for (const std::string escaping : {"link.ics", "../a.ics", "sub/../../a.ics"}) {
      openat2Failures = 1;
      EXPECT_FALSE(files.openBeneath(fd, escaping, O_RDONLY, 0, opened).ok()) << escaping;
    }
  }
  // Another error is the answer.
  Fd opened;
  openat2Error = EACCES;
  openat2Failures = 1;
  EXPECT_EQ(files.openBeneath(fd, "sub/b.ics", O_RDONLY, 0, opened).code(), Status::Code::failed);
  // A name of one part never goes through openat2, nor a link of one part.
  openat2Failures = 1;
  EXPECT_TRUE(files.openBeneath(fd, "a.ics", O_RDONLY, 0, opened).ok());
  EXPECT_FALSE(files.openBeneath(fd, "link.ics", O_RDONLY, 0, opened).ok());
  EXPECT_EQ(openat2Failures, 1);
  openat2Failures = 0;
  ::close(fd);
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace tasklist
