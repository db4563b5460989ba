/*
 * Keeps the parsed tasks of one list in a single binary file and reads them back at a later start.
 * write streams a header, the entries, an end mark and a checksum into a temporary file and
 * renames it into place. load checks size, checksum, header, identity and end mark in that order,
 * and fills the object only when all of them hold. find then answers with views into the one
 * buffer the object owns. Both sides must be given the same identity string, and load takes an
 * empty one as a reason to use nothing.
 */
#include "tasklist-bridge/linux/vdir/task_cache.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <libical/ical.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "tasklist-bridge/linux/vdir/byte_coding.h"
#include "tasklist-bridge/linux/vdir/task_coding.h"
#include "tasklist-bridge/log_line.h"

namespace tasklist {

// Coded by byte_coding.h.
template <class Io, class Key>
requires std::same_as<std::remove_const_t<Key>, FileKey>
void fields(Io& io, Key& key) {
  // Key may be const or not, so this one list fixes the same order for writing a key and for
  // reading it back.
  io(key.inode, key.modifiedNs, key.changedNs, key.size);
}

namespace {

// The format's name and version; a file that starts otherwise is not ours.
constexpr std::string_view MAGIC = "nexil-tasklist-cache 1\n";
// Written last but for the checksum: a file without it was cut short.
constexpr std::string_view END = "end\n";
constexpr mode_t CACHE_MODE = 0600;
constexpr mode_t FOLDER_MODE = 0700;
// What is written in one call.
constexpr size_t WRITE_CHUNK = 1 << 20;
// A list's cache holds about 300 bytes a task: one larger than this is none
// of ours, and is not read into memory.
constexpr off_t MOST_BYTES = off_t{1} << 30;
// A temporary file older than this was left by a writer that was ended.
constexpr std::chrono::minutes STALE_TEMPORARY_AGE{10};

// Removes what writers of the cache `name` that were ended in the middle left.
void removeStaleTemporaries(FileSystem& files, int folder, const std::string& name, Timestamp now) {
  // Cleaning up is a best effort: a folder that cannot be listed, or a file that cannot be
  // removed, does not stop the write that follows.
  std::vector<FolderEntry> entries;
  if (!files.list(folder, entries).ok()) return;
  const Timestamp staleBefore = now - STALE_TEMPORARY_AGE;
  for (const auto& entry : entries) {
    struct stat info {};
    // For "list.cache" this takes ".list.cache.123.tmp" but not ".other.cache.123.tmp". The time
    // is cut to whole seconds, so a file may count as up to a second older than it is; one exactly
    // at the limit stays.
    if (!entry.name.starts_with("." + name + ".") || !entry.name.ends_with(".tmp") ||
        !files.statAt(folder, entry.name, info).ok() || !S_ISREG(info.st_mode) ||
        Timestamp(std::chrono::seconds(info.st_mtim.tv_sec)) >= staleBefore) {
      continue;
    }
    if (Status s = files.unlink(folder, entry.name); !s.ok()) {
      logLine("cannot remove " + entry.name + ": " + s.message());
    }
  }
}

// Start with crc 0 and pass each result into the next call: the chunks then give the same checksum
// as one pass over all the bytes, which is how load computes it.
uint32_t crcOf(uint32_t crc, std::string_view bytes) {
  // zlib takes sizes in uInt: a chunk of the cache is far below 4 GB.
  return static_cast<uint32_t>(
      crc32(crc, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

bool addFile(FileSystem& files, const std::string& path, std::string& identity) {
  struct stat info {};
  if (!files.statPath(path, true, info).ok()) return false;
  identity += std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino) + ":" +
              std::to_string(info.st_size) + ":" + std::to_string(info.st_mtim.tv_sec) + "." +
              std::to_string(info.st_mtim.tv_nsec) + "\n";
  return true;
}

}  // namespace

std::string programIdentity(FileSystem& files) {
  std::string identity;
  Dl_info libical{};
  // dladdr names the loaded object that holds a libical function, so the file looked at is the one
  // really in use. If either half fails, the part already gathered is dropped, since half an
  // identity could match the wrong build.
  if (!addFile(files, "/proc/self/exe", identity) ||
      dladdr(reinterpret_cast<void*>(&icalparser_parse_string), &libical) == 0 ||
      !libical.dli_fname || !addFile(files, libical.dli_fname, identity)) {
    return {};
  }
  return identity;
}

std::string cacheNameFor(const std::string& path) {
  uint64_t hash = 0xcbf29ce484222325;  // FNV-1a
  // The bytes are taken as unsigned: a signed char above 0x7f would be sign-extended and give
  // another name. An empty path leaves the start value, "cbf29ce484222325.cache", 22 characters as
  // for every path.
  for (unsigned char c : path) hash = (hash ^ c) * 0x100000001b3;
  char name[32];
  std::snprintf(name, sizeof name, "%016llx.cache", static_cast<unsigned long long>(hash));
  return name;
}

TaskCache TaskCache::load(FileSystem& files, const std::string& file, const std::string& identity) {
  TaskCache cache;
  Fd fd;
  struct stat info {};
  // The size comes from the open descriptor, not from the path, so it belongs to the very file
  // read below even if a rename replaces the path meanwhile.
  if (identity.empty() || !files.openFile(file, fd).ok() || !files.stat(fd.get(), info).ok() ||
      !S_ISREG(info.st_mode) || info.st_size > MOST_BYTES) {
    return cache;
  }
  // The string lives on the heap because the entries hold views into it. Moving the pointer leaves
  // the characters where they are; moving a short string itself could copy them and leave the
  // views dangling.
  auto bytes = std::make_unique<std::string>();
  if (!files.readAll(fd.get(), static_cast<size_t>(info.st_size), *bytes).ok()) return cache;

  // The CRC-32 of all before it comes last.
  uint32_t checksum = 0;
  // Without this, a file of fewer than four bytes would make the subtraction below wrap around to
  // a huge size.
  if (bytes->size() < sizeof checksum) return cache;
  const size_t checked = bytes->size() - sizeof checksum;
  std::memcpy(&checksum, bytes->data() + checked, sizeof checksum);
  if (crcOf(0, std::string_view(*bytes).substr(0, checked)) != checksum) return cache;

  bytes::Reader read(std::string_view(*bytes).substr(0, checked));
  std::string_view writtenBy;
  uint32_t count = 0;
  if (!read.skip(MAGIC)) return cache;
  read(writtenBy, count);
  if (!read.ok() || writtenBy != identity) return cache;
  std::unordered_map<std::string_view, Cached> entries;
  // count is used only after checksum and identity have matched, so a damaged number does not
  // decide how much memory is reserved.
  entries.reserve(count);
  for (uint32_t i = 0; i < count && read.ok(); ++i) {
    std::string_view name;
    Cached cached;
    read(name, cached.key, cached.task.id, cached.task.coded);
    entries.emplace(name, cached);
  }
  // Nothing may stand between the end mark and the checksum. Only past this point are the members
  // set, so each earlier return hands out an empty cache, not a partial one.
  if (!read.skip(END) || !read.finished()) return cache;
  cache.bytes_ = std::move(bytes);
  cache.entries_ = std::move(entries);
  return cache;
}

std::optional<TaskCache::Found> TaskCache::find(const std::string& name, const FileKey& key) const {
  auto found = entries_.find(name);
  if (found == entries_.end() || !(found->second.key == key)) return std::nullopt;
  return found->second.task;
}

Status TaskCache::write(FileSystem& files, const std::string& file, const std::string& identity,
                        const std::vector<Entry>& entries, Timestamp now) {
  namespace fs = std::filesystem;
  const std::string folderPath = fs::path(file).parent_path().string();
  const std::string name = fs::path(file).filename().string();
  // The process id keeps two processes from writing into one temporary file. It lies in the same
  // folder as the target, so the rename stays within one file system.
  const std::string temporary = "." + name + "." + std::to_string(getpid()) + ".tmp";
  Fd folder, out;
  if (Status s = makeFolders(files, folderPath, FOLDER_MODE); !s.ok()) return s;
  if (Status s = files.openFolder(folderPath, folder); !s.ok()) return s;
  removeStaleTemporaries(files, folder.get(), name, now);
  if (Status s =
          files.openBeneath(folder.get(), temporary, O_WRONLY | O_CREAT | O_TRUNC, CACHE_MODE, out);
      !s.ok()) {
    return s;
  }
  // Run as a lambda so that each failure after the temporary file is made, the rename's included,
  // reaches the one cleanup below.
  auto written = [&]() -> Status {
    std::string chunk;
    uint32_t checksum = 0;
    chunk.reserve(WRITE_CHUNK + 4096);
    bytes::Writer write(chunk);
    write.text(MAGIC);
    write(std::string_view(identity), static_cast<uint32_t>(entries.size()));
    for (const auto& entry : entries) {
      write(entry.name, entry.key, entry.task->id, entry.task->coded);
      if (chunk.size() >= WRITE_CHUNK) {
        // The checksum must take in the chunk before it is cleared. The size is looked at after an
        // entry is added, so a chunk may exceed WRITE_CHUNK by part of that entry.
        checksum = crcOf(checksum, chunk);
        if (Status s = files.writeAll(out.get(), chunk); !s.ok()) return s;
        chunk.clear();
      }
    }
    write.text(END);
    // The end mark is covered by the checksum, the checksum's own bytes are not: they are appended
    // after it is computed, in the machine's byte order, as load copies them back.
    checksum = crcOf(checksum, chunk);
    write.text(std::string_view(reinterpret_cast<const char*>(&checksum), sizeof checksum));
    if (Status s = files.writeAll(out.get(), chunk); !s.ok()) return s;
    // Synced before the rename: otherwise a crash could leave the new name on a file whose content
    // never reached the disk.
    if (Status s = files.sync(out.get()); !s.ok()) return s;
    return files.rename(folder.get(), temporary, folder.get(), name, RenameMode::replace);
  }();
  if (!written.ok()) {
    // What is left of the temporary file is of no use to anyone.
    if (Status s = files.unlink(folder.get(), temporary); !s.ok()) {
      logLine("cannot remove " + folderPath + "/" + temporary + ": " + s.message());
    }
  }
  return written;
}

}  // namespace tasklist
