// PosixFileSystem against the C library's answers that a test folder on this
// machine's file system never gives: readdir and fstatat are replaced in this
// test program (its own definitions come before the C library's) and pass
// through to the real ones until a test asks otherwise.
#include "tasklist-bridge/linux/files/file_system.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>

namespace {

// A file system that does not say what kind each entry is (DT_UNKNOWN, as
// XFS without ftype and some network file systems do), and whose entries
// are gone by the time they are looked at (another program removed them).
std::atomic<bool> unknownKindsThatVanish{false};

}  // namespace

extern "C" dirent* readdir(DIR* dir) {
  static auto real = reinterpret_cast<dirent* (*)(DIR*)>(dlsym(RTLD_NEXT, "readdir"));
  dirent* entry = real(dir);
  if (entry && unknownKindsThatVanish) entry->d_type = DT_UNKNOWN;
  return entry;
}

extern "C" int fstatat(int folder, const char* path, struct stat* buf, int flags) {
  static auto real =
      reinterpret_cast<int (*)(int, const char*, struct stat*, int)>(dlsym(RTLD_NEXT, "fstatat"));
  if (unknownKindsThatVanish) {
    errno = ENOENT;
    return -1;
  }
  return real(folder, path, buf, flags);
}

namespace tasklist {
namespace {

TEST(PosixFileSystem, AnEntryRemovedWhileListingDoesNotFailTheList) {
  std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("file-system-test-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder / "sub");
  std::ofstream(folder / "a.ics") << "x";
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);

  PosixFileSystem files;
  std::vector<FolderEntry> entries;
  unknownKindsThatVanish = true;
  Status status = files.list(fd, entries);
  unknownKindsThatVanish = false;
  EXPECT_TRUE(status.ok()) << status.message();
  ASSERT_EQ(entries.size(), 2U);
  EXPECT_EQ(entries[0].name, "a.ics");
  EXPECT_EQ(entries[1].name, "sub");

  ::close(fd);
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace tasklist
