// A file system for tests that wraps another and, before any call, can run
// another writer, fail the call with any errno, or "crash": fail that call and
// every later one, as if the process had died there. It records every call,
// so a test can first learn the steps of an operation and then go through
// them one by one.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/thread_annotations.h"
#include "tasklist-bridge/linux/files/file_system.h"

namespace tasklist {

// Recursive, as a hook may call the file system again on its own thread;
// annotated, so that clang checks what it guards.
class CAPABILITY("mutex") RecursiveMutex {
 public:
  void lock() ACQUIRE() { mutex_.lock(); }
  void unlock() RELEASE() { mutex_.unlock(); }

 private:
  std::recursive_mutex mutex_;
};

class SCOPED_CAPABILITY RecursiveLock {
 public:
  explicit RecursiveLock(RecursiveMutex& mutex) ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
  ~RecursiveLock() RELEASE() { mutex_.unlock(); }
  RecursiveLock(const RecursiveLock&) = delete;
  RecursiveLock& operator=(const RecursiveLock&) = delete;

 private:
  RecursiveMutex& mutex_;
};

class FaultyFileSystem final : public FileSystem {
 public:
  struct Call {
    std::string operation;  // "rename", "sync", ...
    std::string name;       // the file the call is about, "" for one by descriptor
  };
  // Runs before a call; a failed status makes the call fail with it.
  using Hook = std::function<Status(const Call&, size_t index)>;

  explicit FaultyFileSystem(FileSystem& real) : real_(real) {}

  void setHook(Hook hook) {
    RecursiveLock lock(mutex_);
    hook_ = std::move(hook);
  }
  // No hook, no crash, no calls recorded: as new.
  void reset() {
    RecursiveLock lock(mutex_);
    hook_ = nullptr;
    crashed_ = false;
    calls_.clear();
  }
  // Every call from now on fails, the way a dead process makes no more.
  void crash() {
    RecursiveLock lock(mutex_);
    crashed_ = true;
  }
  std::vector<Call> takeCalls() {
    RecursiveLock lock(mutex_);
    return std::exchange(calls_, {});
  }

  Status openFolder(const std::string& path, Fd& folder) override {
    return call({"openFolder", path}, [&] { return real_.openFolder(path, folder); });
  }
  Status openBeneath(int folder, const std::string& name, int flags, mode_t mode,
                     Fd& file) override {
    return call({"openBeneath", name},
                [&] { return real_.openBeneath(folder, name, flags, mode, file); });
  }
  Status openFile(const std::string& path, Fd& file) override {
    return call({"openFile", path}, [&] { return real_.openFile(path, file); });
  }
  Status statPath(const std::string& path, bool followLink, struct stat& out) override {
    return call({"statPath", path}, [&] { return real_.statPath(path, followLink, out); });
  }
  Status isOnReadOnlyMount(int fd, bool& readOnly) override {
    return call({"isOnReadOnlyMount", ""}, [&] { return real_.isOnReadOnlyMount(fd, readOnly); });
  }
  std::string canonicalPath(const std::string& path) override { return real_.canonicalPath(path); }
  Status stat(int fd, struct stat& out) override {
    return call({"stat", ""}, [&] { return real_.stat(fd, out); });
  }
  Status statAt(int folder, const std::string& name, struct stat& out) override {
    return call({"statAt", name}, [&] { return real_.statAt(folder, name, out); });
  }
  Status readAll(int fd, size_t size, std::string& text) override {
    return call({"readAll", ""}, [&] { return real_.readAll(fd, size, text); });
  }
  Status writeAll(int fd, std::string_view text) override {
    return call({"writeAll", ""}, [&] { return real_.writeAll(fd, text); });
  }
  Status sync(int fd) override {
    return call({"sync", ""}, [&] { return real_.sync(fd); });
  }
  Status setOwner(int fd, uid_t owner, gid_t group) override {
    return call({"setOwner", ""}, [&] { return real_.setOwner(fd, owner, group); });
  }
  Status setModificationTime(int fd, const timespec& time) override {
    return call({"setModificationTime", ""}, [&] { return real_.setModificationTime(fd, time); });
  }
  Status rename(int fromFolder, const std::string& from, int toFolder, const std::string& to,
                RenameMode mode) override {
    return call({"rename", from + " " + to},
                [&] { return real_.rename(fromFolder, from, toFolder, to, mode); });
  }
  Status link(int folder, const std::string& from, const std::string& to) override {
    return call({"link", from + " " + to}, [&] { return real_.link(folder, from, to); });
  }
  Status unlink(int folder, const std::string& name) override {
    return call({"unlink", name}, [&] { return real_.unlink(folder, name); });
  }
  Status makeFolder(int folder, const std::string& name, mode_t mode) override {
    return call({"makeFolder", name}, [&] { return real_.makeFolder(folder, name, mode); });
  }
  Status list(int folder, std::vector<FolderEntry>& entries) override {
    return call({"list", ""}, [&] { return real_.list(folder, entries); });
  }
  Status lock(int fd) override {
    return call({"lock", ""}, [&] { return real_.lock(fd); });
  }
  void unlock(int fd) override { real_.unlock(fd); }

 private:
  template <typename Real>
  Status call(Call what, Real real) {
    // A store's watcher thread uses the file system too.
    RecursiveLock lock(mutex_);
    if (crashed_) return Status::failed("the process is gone");
    size_t index = calls_.size();
    calls_.push_back(what);
    if (hook_) {
      if (Status s = hook_(what, index); !s.ok()) return s;
      if (crashed_) return Status::failed("the process is gone");
    }
    return real();
  }

  FileSystem& real_;
  RecursiveMutex mutex_;
  Hook hook_ GUARDED_BY(mutex_);
  bool crashed_ GUARDED_BY(mutex_) = false;
  std::vector<Call> calls_ GUARDED_BY(mutex_);
};

}  // namespace tasklist
