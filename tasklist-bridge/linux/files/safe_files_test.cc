#include "tasklist-bridge/linux/files/safe_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "tasklist-bridge/testing/faulty_file_system.h"
#include "tasklist-bridge/testing/succeeded.h"

namespace tasklist {
namespace {

namespace fs = std::filesystem;

const std::string OLD = "the version read\n";
const std::string OURS = "our new version\n";
const std::string RIVAL = "another program's version\n";

// How another program writes the file.
enum class Rival {
  replaces,  // a new file renamed over it, as todoman and vdirsyncer do
  rewrites,  // the same file written again, its modification time put back (cp -p)
};

enum class Operation { replace, remove };

class SafeFilesTest : public ::testing::Test {
 protected:
  PosixFileSystem real;
  FaultyFileSystem faulty{real};
  SafeFiles safe{faulty};
  fs::path folder;
  Fd folderFd;

  void SetUp() override {
    folder = fs::temp_directory_path() /
             ("safe-files-" + std::to_string(getpid()) + "-" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fresh();
  }
  void TearDown() override {
    folderFd = Fd();
    fs::remove_all(folder);
  }
  // The folder with only t.ics, holding OLD.
  void fresh() {
    folderFd = Fd();
    fs::remove_all(folder);
    fs::create_directories(folder);
    put("t.ics", OLD);
    ASSERT_TRUE(succeeded(real.openFolder(folder.string(), folderFd)));
    faulty.reset();
  }
  void put(const std::string& name, const std::string& text) {
    std::ofstream(folder / name, std::ios::binary) << text;
  }
  std::string contents(const std::string& name) {
    std::ifstream in(folder / name, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
  }
  void rival(Rival how) {
    if (how == Rival::replaces) {
      put(".rival.tmp", RIVAL);
      fs::rename(folder / ".rival.tmp", folder / "t.ics");
      return;
    }
    struct stat before {};
    bool existed = ::stat((folder / "t.ics").c_str(), &before) == 0;
    put("t.ics", RIVAL);
    if (existed) {
      timespec times[2] = {before.st_atim, before.st_mtim};
      ASSERT_EQ(::utimensat(AT_FDCWD, (folder / "t.ics").c_str(), times, 0), 0);
    }
  }
  FileVersion readOld() {
    FileVersion version;
    EXPECT_TRUE(succeeded(SafeFiles(real).read(folderFd.get(), "t.ics", version)));
    return version;
  }
  Status run(Operation operation, const FileVersion& from) {
    return operation == Operation::replace ? safe.replace(folderFd.get(), "t.ics", from, OURS, {})
                                           : safe.remove(folderFd.get(), "t.ics", from);
  }
  // Every file in the folder, by name.
  std::map<std::string, std::string> files() {
    std::map<std::string, std::string> all;
    for (const auto& entry : fs::directory_iterator(folder)) {
      all[entry.path().filename().string()] = contents(entry.path().filename().string());
    }
    return all;
  }
  size_t stepsOf(Operation operation) {
    fresh();
    EXPECT_TRUE(succeeded(run(operation, readOld())));
    return faulty.takeCalls().size();
  }
};

std::string describe(Operation operation, Rival how, size_t step) {
  return std::string(operation == Operation::replace ? "replace" : "remove") +
         (how == Rival::replaces ? ", rival renames" : ", rival rewrites in place") +
         ", before step " + std::to_string(step);
}

// Another program writes the file before any one step of a save or a
// removal, or after the last. Whatever the step, its version survives, in
// place or under a conflict name; ours is in place only if we said ok.
TEST_F(SafeFilesTest, ARivalWriteBetweenAnyTwoStepsIsNeverLost) {
  for (Operation operation : {Operation::replace, Operation::remove}) {
    const size_t steps = stepsOf(operation);
    ASSERT_GT(steps, 4u);
    for (Rival how : {Rival::replaces, Rival::rewrites}) {
      for (size_t step = 0; step <= steps; ++step) {
        SCOPED_TRACE(describe(operation, how, step));
        fresh();
        const FileVersion from = readOld();
        faulty.setHook([&](const FaultyFileSystem::Call&, size_t index) {
          if (index == step) rival(how);
          return Status();
        });
        Status result = run(operation, from);
        if (step == steps) rival(how);  // after the last step

        auto after = files();
        size_t rivals = 0;
        for (const auto& [name, text] : after) {
          rivals += text == RIVAL;
          if (text == RIVAL && name != "t.ics") {
            EXPECT_TRUE(name.ends_with(".conflict")) << name;
          }
          EXPECT_FALSE(SafeFiles::isTemporaryName(name)) << "left behind: " << name;
        }
        EXPECT_EQ(rivals, 1u) << "the rival's version must survive exactly once";
        if (result.ok()) {
          // Ours went in; only a write after ours can have replaced it.
          EXPECT_TRUE(after.count("t.ics") == 0
                          ? operation == Operation::remove
                          : after["t.ics"] == OURS || after["t.ics"] == RIVAL);
        } else {
          EXPECT_EQ(result.code(), Status::Code::conflict) << result.message();
          EXPECT_NE(after["t.ics"], OURS) << "a version answered with an error is in place";
        }
        if (operation == Operation::replace && step < 2) {
          EXPECT_EQ(result.code(), Status::Code::conflict) << "a change before the save is seen";
        }
      }
    }
  }
}

// Any step failing, with any of the errors a disk gives: the answer tells
// the truth (ok only with our version in place), the version read is never
// lost, and nothing is left behind but a temporary file that could not be
// removed (a later reader removes it once it is old).
TEST_F(SafeFilesTest, AFailureAtAnyStepLeavesTheFileWholeAndTheAnswerTrue) {
  for (Operation operation : {Operation::replace, Operation::remove}) {
    const size_t steps = stepsOf(operation);
    for (int error : {ENOSPC, EIO, EACCES, EROFS, ENOSYS}) {
      for (size_t step = 0; step < steps; ++step) {
        SCOPED_TRACE(describe(operation, Rival::replaces, step) + ", errno " +
                     std::to_string(error));
        fresh();
        const FileVersion from = readOld();
        std::string failing;
        faulty.setHook([&](const FaultyFileSystem::Call& call, size_t index) {
          if (index != step) return Status();
          failing = call.operation;
          return Status::fromErrno("injected", error);
        });
        Status result = run(operation, from);
        auto after = files();
        for (const auto& [name, text] : after) {
          if (failing != "unlink") {
            EXPECT_FALSE(SafeFiles::isTemporaryName(name)) << "left behind: " << name;
          }
        }
        if (result.ok()) {
          if (operation == Operation::replace) {
            EXPECT_EQ(after["t.ics"], OURS);
          } else {
            EXPECT_EQ(after.count("t.ics"), 0u);
          }
        } else {
          EXPECT_EQ(after["t.ics"], OLD) << result.message();
        }
      }
    }
  }
}

// The process dies between any two steps: the file is the old version or
// the new one, whole; what is left behind is only our own temporary files,
// which a later reader removes once they are old.
TEST_F(SafeFilesTest, ACrashBetweenAnyTwoStepsLeavesOneWholeVersion) {
  for (Operation operation : {Operation::replace, Operation::remove}) {
    const size_t steps = stepsOf(operation);
    for (size_t step = 0; step < steps; ++step) {
      SCOPED_TRACE(describe(operation, Rival::replaces, step) + ", crash");
      fresh();
      const FileVersion from = readOld();
      faulty.setHook([&](const FaultyFileSystem::Call&, size_t index) {
        if (index == step) faulty.crash();
        return Status();
      });
      (void)run(operation, from);
      std::vector<std::string> leftovers;
      for (const auto& [name, text] : files()) {
        if (name == "t.ics") {
          EXPECT_TRUE(text == OLD || (operation == Operation::replace && text == OURS)) << text;
        } else {
          EXPECT_TRUE(SafeFiles::isTemporaryName(name)) << name;
          leftovers.push_back(name);
        }
      }
      SafeFiles later(real);
      for (const auto& name : leftovers) {
        later.removeIfStaleTemporary(folderFd.get(), name, Timestamp::max());
        EXPECT_FALSE(fs::exists(folder / name)) << name;
      }
    }
  }
}

TEST_F(SafeFilesTest, CreateNeverReplaces) {
  ASSERT_TRUE(succeeded(safe.create(folderFd.get(), "n.ics", OURS, {})));
  EXPECT_EQ(contents("n.ics"), OURS);
  EXPECT_EQ(safe.create(folderFd.get(), "t.ics", OURS, {}).code(), Status::Code::conflict);
  EXPECT_EQ(contents("t.ics"), OLD);
  EXPECT_EQ(files().size(), 2u);
}

TEST_F(SafeFilesTest, ReadsOnlyRegularFilesAndNeverBlocks) {
  ASSERT_EQ(::mkfifo((folder / "fifo.ics").c_str(), 0644), 0);
  fs::create_directory(folder / "dir.ics");
  fs::create_symlink(folder / "t.ics", folder / "link.ics");
  FileVersion version;
  EXPECT_EQ(safe.read(folderFd.get(), "fifo.ics", version).code(), Status::Code::failed);
  EXPECT_EQ(safe.read(folderFd.get(), "dir.ics", version).code(), Status::Code::failed);
  EXPECT_FALSE(safe.read(folderFd.get(), "link.ics", version).ok());
  EXPECT_EQ(safe.read(folderFd.get(), "none.ics", version).code(), Status::Code::notFound);
  ASSERT_TRUE(succeeded(safe.read(folderFd.get(), "t.ics", version)));
  EXPECT_EQ(version.text, OLD);
}

// Where the kernel has no openat2, a walk keeps the same promises.
TEST_F(SafeFilesTest, WithoutOpenat2NothingOutsideTheFolderIsReached) {
  for (bool withOpenat2 : {true, false}) {
    SCOPED_TRACE(withOpenat2 ? "openat2" : "walk");
    PosixFileSystem files(withOpenat2);
    fs::create_directories(folder / "list");
    put("list/a.ics", OLD);
    fs::create_symlink("/etc", folder / "escape");
    fs::create_symlink(folder / "list", folder / "alias");
    Fd file;
    EXPECT_TRUE(succeeded(files.openBeneath(folderFd.get(), "list/a.ics", O_RDONLY, 0, file)));
    for (const char* outside : {"../x", "/etc/passwd", "escape/passwd", "alias/a.ics", ""}) {
      EXPECT_FALSE(files.openBeneath(folderFd.get(), outside, O_RDONLY, 0, file).ok()) << outside;
    }
    fs::remove(folder / "escape");
    fs::remove(folder / "alias");
  }
}

}  // namespace
}  // namespace tasklist
