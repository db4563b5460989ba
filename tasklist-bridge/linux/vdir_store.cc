/*
 * Keeps reminders as iCalendar task files in list folders below one or more roots, and answers
 * from an in-memory picture of them. catchUp fills that picture: it drains the folder events,
 * renews the watches and has scan reread what may have changed, without parsing files whose key is
 * the same. Writes compare the file with the key it was read with, write or remove it, then catch
 * up so that the picture holds the result. mutex_ guards the picture, and the done callbacks run
 * after it is released. ids_ leads from a task's id to its path in tasks_.
 */
#include "tasklist-bridge/linux/vdir_store.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>

#include "protocol/channel.h"
#include "tasklist-bridge/linux/safe_files.h"
#include "tasklist-bridge/linux/vdir_watcher.h"

namespace tasklist {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

Timestamp nowMs() {
  return std::chrono::floor<milliseconds>(std::chrono::system_clock::now());
}

// A fixed-length id from the UID, so a task keeps it when its file moves:
// two 64-bit FNV-1a hashes with different seeds, as 32 hex digits.
std::string idForUid(const std::string& uid) {
  // Bytes are taken as unsigned: a signed char above 0x7F would be sign-extended and change the
  // upper bits of the hash, and with it the id of a task with a non-ASCII UID.
  auto fnv = [&](uint64_t hash) {
    for (unsigned char c : uid) hash = (hash ^ c) * 0x100000001b3ULL;
    return hash;
  };
  char text[33];
  std::snprintf(text, sizeof text, "%016llx%016llx",
                static_cast<unsigned long long>(fnv(0xcbf29ce484222325ULL)),
                static_cast<unsigned long long>(fnv(0x84222325cbf29ce4ULL)));
  return text;
}

std::string newUid() {
  std::random_device random;
  uint8_t b[16];
  for (auto& byte : b) byte = static_cast<uint8_t>(random());
  // Marks the random bytes as a version 4 UUID: 0xA7 in byte 6 becomes 0x47, and 0xC5 in byte 8
  // becomes 0x85.
  b[6] = (b[6] & 0x0F) | 0x40;
  b[8] = (b[8] & 0x3F) | 0x80;
  char text[37];
  std::snprintf(text, sizeof text,
                "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1],
                b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14],
                b[15]);
  return text;
}

std::optional<std::string> readSmallFile(int dirfd, const char* name) {
  int fd = openBeneath(dirfd, name, O_RDONLY);
  if (fd < 0) return std::nullopt;
  auto text = readWholeFile(fd);
  close(fd);
  return text;
}

std::string trim(const std::string& s) {
  auto begin = s.find_first_not_of(" \t\r\n");
  if (begin == std::string::npos) return {};
  return s.substr(begin, s.find_last_not_of(" \t\r\n") - begin + 1);
}

// "#RRGGBB" or "#RRGGBBAA" as RGBA components.
std::optional<std::vector<double>> parseColor(const std::string& text) {
  static const std::regex FORM("#([0-9A-Fa-f]{6}|[0-9A-Fa-f]{8})");
  if (!std::regex_match(text, FORM)) return std::nullopt;
  std::vector<double> components;
  // Two digits at a time from after the '#': "#FF8000" gives 1.0, 128/255 and 0.0, and the missing
  // alpha is then filled in as 1.0. The match above leaves stoi only hex digits, so it cannot
  // throw.
  for (size_t i = 1; i + 1 < text.size(); i += 2) {
    components.push_back(std::stoi(text.substr(i, 2), nullptr, 16) / 255.0);
  }
  if (components.size() == 3) components.push_back(1.0);
  return components;
}

bool writable(int fd) {
  struct stat s {};
  struct statvfs v {};
  // access(2) says yes to root on a folder of mode 0555: read the bits.
  return fstat(fd, &s) == 0 && (s.st_mode & 0222) && fstatvfs(fd, &v) == 0 &&
         !(v.f_flag & ST_RDONLY);
}

struct Entry {
  std::string name;
  unsigned char type;  // DT_REG, DT_DIR, ..., or DT_UNKNOWN when the file system does not say
  bool operator<(const Entry& other) const { return name < other.name; }
};

std::vector<Entry> folderEntries(int dirfd) {
  std::vector<Entry> entries;
  // closedir closes the descriptor it was given, so it gets a duplicate and the caller keeps its
  // own. The two share one read position, so a descriptor is to be listed only once; scan opens
  // fresh ones each time.
  int copy = dup(dirfd);
  if (copy < 0) return entries;
  DIR* dir = fdopendir(copy);
  if (!dir) {
    close(copy);
    return entries;
  }
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] != '.') entries.push_back({entry->d_name, entry->d_type});
  }
  closedir(dir);
  std::sort(entries.begin(), entries.end());
  return entries;
}

// Whether vdirsyncer syncs this folder: a `path = "…"` of its configuration
// names it. Anything else is a local source.
bool syncedByVdirsyncer(const std::string& root) {
  std::vector<fs::path> configs;
  const char* home = std::getenv("HOME");
  if (const char* own = std::getenv("VDIRSYNCER_CONFIG")) configs.emplace_back(own);
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME")) {
    configs.emplace_back(fs::path(xdg) / "vdirsyncer" / "config");
  } else if (home) {
    configs.emplace_back(fs::path(home) / ".config" / "vdirsyncer" / "config");
  }
  if (home) configs.emplace_back(fs::path(home) / ".vdirsyncer" / "config");
  static const std::regex PATH_LINE(R"(^\s*path\s*=\s*"([^"]*)\"\s*$)");
  std::error_code error;
  // Both sides are made canonical, so a link or a ".." in either spelling still matches.
  // weakly_canonical also accepts a folder that does not exist yet.
  const fs::path wanted = fs::weakly_canonical(root, error);
  for (const auto& config : configs) {
    std::ifstream in(config);
    for (std::string line; std::getline(in, line);) {
      std::smatch match;
      if (!std::regex_match(line, match, PATH_LINE)) continue;
      std::string path = match[1];
      if (path.rfind("~/", 0) == 0 && home) path = std::string(home) + path.substr(1);
      if (fs::weakly_canonical(path, error) == wanted) return true;
    }
  }
  return false;
}

}  // namespace

VdirStore::VdirStore(std::vector<std::string> roots) : roots_(std::move(roots)), changes_(roots_) {
  // vdirsyncer's configuration is read here, not at every refresh.
  for (const auto& root : roots_) {
    sources_.push_back({syncedByVdirsyncer(root) ? SourceType::calDAV : SourceType::local, root,
                        fs::path(root).filename().string()});
  }
}

VdirStore::~VdirStore() = default;

std::vector<std::string> VdirStore::rootsFromEnvironment() {
  std::vector<std::string> roots;
  if (const char* configured = std::getenv("NEXIL_REMINDERS_DIR"); configured && *configured) {
    std::string all = configured;
    // The bound is <= so that a trailing colon ends in an empty last piece, where substr is still
    // valid. "/a::/b" gives "/a", an empty piece that is dropped, and "/b".
    for (size_t start = 0; start <= all.size();) {
      size_t colon = all.find(':', start);
      std::string root = all.substr(start, colon == std::string::npos ? colon : colon - start);
      if (!root.empty()) roots.push_back(root);
      if (colon == std::string::npos) break;
      start = colon + 1;
    }
    return roots;
  }
  std::string data;
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) {
    data = xdg;
  } else if (const char* home = std::getenv("HOME")) {
    data = std::string(home) + "/.local/share";
  }
  roots.push_back(data + "/nexil/reminders");
  return roots;
}

int VdirStore::openRoot(size_t root) const {
  return open(roots_[root].c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

int VdirStore::openList(const List& list) const {
  int root = openRoot(list.root);
  if (root < 0) return -1;
  int fd = openBeneath(root, list.folder, O_RDONLY | O_DIRECTORY);
  close(root);
  return fd;
}

AccessStatus VdirStore::accessStatus() {
  // A missing root is only noted and the loop goes on, so a later root that cannot be read still
  // makes the answer denied; notDetermined means nothing worse than missing folders.
  bool missing = false;
  for (const auto& root : roots_) {
    struct stat s {};
    if (stat(root.c_str(), &s) != 0) {
      if (errno != ENOENT) return AccessStatus::denied;
      missing = true;
      continue;
    }
    int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return AccessStatus::denied;
    close(fd);
  }
  return missing ? AccessStatus::notDetermined : AccessStatus::fullAccess;
}

void VdirStore::requestAccess(AccessCallback done) {
  std::optional<std::string> error;
  for (const auto& root : roots_) {
    std::error_code code;
    if (fs::exists(root, code)) continue;
    fs::create_directories(fs::path(root) / "reminders", code);
    if (code) {
      error = "could not create " + root + ": " + code.message();
      continue;
    }
    std::ofstream(fs::path(root) / "reminders" / "displayname") << "Reminders\n";
  }
  {
    std::lock_guard lock(mutex_);
    scanned_ = false;
  }
  // A root that did not exist could not be watched: watch again.
  if (watcher_) {
    watcher_.reset();
    watcher_ = std::make_unique<VdirWatcher>(roots_, onChange_);
    watcher_->waitUntilWatching();  // a change right after the reply is told
  }
  done(accessStatus() == AccessStatus::fullAccess, error);
}

Timestamp VdirStore::nextLastModified(const std::string& id, Timestamp candidate) const {
  auto previous = lastModifiedOf_.find(id);
  // Times for one id only go up: after 1000, a candidate of 990 or 1000 gives 1001, while 1500
  // stands. scan records the result, for tasks that are not copies.
  if (previous != lastModifiedOf_.end() && candidate <= previous->second) {
    return previous->second + milliseconds(1);
  }
  return candidate;
}

// Reads the folders again unless nothing under them can have changed since
// the last read: then the last read is as good.
void VdirStore::catchUp() {
  // The caller holds mutex_. Events are drained and watches placed before the folders are read, so
  // a change made during the scan leaves an event for the next call.
  auto events = changes_.drain();
  if (scanned_ && watchedAll_ && !events.relevant) return;
  // A change in a root adds, removes or renames lists: read them all.
  bool onlyLists = scanned_ && watchedAll_ && !events.overflow &&
                   std::none_of(roots_.begin(), roots_.end(),
                                [&](const auto& root) { return events.folders.contains(root); });
  // While this is false, the shortcuts above are not taken and each call goes through all the
  // folders.
  watchedAll_ = changes_.arm();
  scan(onlyLists ? &events.folders : nullptr);
}

// Builds the new lists and tasks beside the old ones and swaps them in at the end; the old tasks_
// is emptied by moves on the way, so the swap must follow. With `only`, just the list folders
// named there have their files looked at, but each list's title, colour and access are read again
// either way.
void VdirStore::scan(const std::set<std::string>* only) {
  std::vector<List> lists;
  std::map<std::string, Task> tasks;
  std::set<std::string> usedIds;
  for (size_t r = 0; r < roots_.size(); ++r) {
    int rootFd = openRoot(r);
    if (rootFd < 0) continue;
    bool rootWritable = writable(rootFd);
    const Source& source = sources_[r];
    for (const auto& [folder, type] : folderEntries(rootFd)) {
      int listFd = openBeneath(rootFd, folder, O_RDONLY | O_DIRECTORY);
      if (listFd < 0) continue;  // a file, or a link that could lead out
      List list{.root = r, .folder = folder};
      // A folder name used in two roots needs two ids: "work" in root 0 stays "work", and in root
      // 1 it becomes "work#1".
      list.info.id = usedIds.contains(folder) ? folder + "#" + std::to_string(r) : folder;
      usedIds.insert(list.info.id);
      auto title = readSmallFile(listFd, "displayname");
      list.info.title = title && !trim(*title).empty() ? trim(*title) : folder;
      if (auto color = readSmallFile(listFd, "color")) list.info.color = parseColor(trim(*color));
      list.info.source = source;
      list.info.allowsContentModifications = writable(listFd);
      list.info.isImmutable = !rootWritable;
      const std::string path = roots_[r] + "/" + folder;
      if (only && !only->contains(path)) {
        keepTasks(path + "/", list.info.id, tasks);
      } else {
        scanList(list, listFd, tasks);
      }
      close(listFd);
      lists.push_back(std::move(list));
    }
    close(rootFd);
  }
  lists_ = std::move(lists);
  tasks_ = std::move(tasks);
  ids_.clear();
  for (auto& [path, task] : tasks_) {
    // tasks_ is in path order, so of several files with one UID the first path holds the id and
    // the rest are copies, which fetches pass over. It is decided afresh at each scan: when the
    // first file goes, the next takes the id.
    task.copy = !ids_.emplace(task.id(), path).second;
    if (!task.copy) lastModifiedOf_[task.id()] = task.lastModified();
  }
  scanned_ = true;
}

// Takes over what was read below `prefix`, unread.
void VdirStore::keepTasks(const std::string& prefix, const std::string& listId,
                          std::map<std::string, Task>& tasks) {
  for (auto it = tasks_.lower_bound(prefix); it != tasks_.end() && it->first.starts_with(prefix);) {
    auto node = tasks_.extract(it++);
    moveToList(node.mapped(), listId);
    tasks.insert(std::move(node));
  }
}

void VdirStore::scanList(const List& list, int folderFd, std::map<std::string, Task>& tasks) {
  const std::string prefix = roots_[list.root] + "/" + list.folder + "/";
  for (const auto& [name, type] : folderEntries(folderFd)) {
    if (!isTaskFileName(name)) continue;
    const std::string path = prefix + name;
    auto cached = tasks_.find(path);
    struct stat s {};
    int fd = -1;
    if (type == DT_REG && cached == tasks_.end() && !skipped_.contains(path)) {
      // Never read (as at start): open it at once and ask the open file, one
      // look-up of the name instead of two.
      fd = openBeneath(folderFd, name, O_RDONLY | O_NONBLOCK | O_NOCTTY);
      if (fd < 0) continue;
      if (fstat(fd, &s) != 0 || !S_ISREG(s.st_mode)) {
        close(fd);
        continue;
      }
    } else if (fstatat(folderFd, name.c_str(), &s, AT_SYMLINK_NOFOLLOW) != 0 ||
               !S_ISREG(s.st_mode)) {
      continue;
    }
    // The key is taken before the text is read: if the file is written in between, the stored key
    // no longer matches and the next look reads it again.
    FileKey key = keyOf(s);
    // An unchanged file is moved over without opening it. fd is still -1 here and at the skip
    // below, since the early open is only for paths in neither map, so nothing needs closing.
    if (cached != tasks_.end() && cached->second.key == key) {
      Task task = std::move(cached->second);
      moveToList(task, list.info.id);
      tasks.emplace(path, std::move(task));
      continue;
    }
    if (auto skipped = skipped_.find(path); skipped != skipped_.end() && skipped->second == key) {
      continue;
    }
    if (fd < 0) fd = openBeneath(folderFd, name, O_RDONLY | O_NONBLOCK | O_NOCTTY);
    auto text = fd >= 0 ? readWholeFile(fd) : std::nullopt;
    if (fd >= 0) close(fd);
    // A file that cannot be read goes the same way as one that cannot be parsed: logged, and
    // passed over until its key changes.
    auto parsed = text ? parseTaskFile(*text) : std::variant<ParsedTask, std::string>("unreadable");
    if (auto* why = std::get_if<std::string>(&parsed)) {
      // Once per version of the file; the file itself is left alone.
      nexil::log("[tasklist-bridge] skipping " + path + ": " + *why);
      skipped_[path] = key;
      continue;
    }
    auto& read = std::get<ParsedTask>(parsed);
    // What the file says, and what the store knows about it.
    read.reminder.id = idForUid(read.uid);
    read.reminder.calendarId = list.info.id;
    // Nanoseconds to milliseconds, dropping the rest: 1'234'567'890 becomes 1'234. Two writes
    // within one millisecond would then look alike, which nextLastModified prevents.
    auto mtime = Timestamp(milliseconds(key.mtimeNs / 1'000'000));
    read.reminder.lastModified = nextLastModified(read.reminder.id, mtime);
    tasks.emplace(path, Task{.fileName = name,
                             .key = key,
                             .text = std::move(*text),
                             .parsed = std::make_shared<const ParsedTask>(std::move(read))});
  }
}

// The pointer goes into lists_ and is good only until the next scan replaces it; save and remove
// finish with it before they catch up.
const VdirStore::List* VdirStore::findList(const std::string& id) const {
  for (const auto& list : lists_) {
    if (list.info.id == id) return &list;
  }
  return nullptr;
}

// A task found in another list: a new copy of its reminder, since the one it
// had may still be in the hands of a fetch.
void VdirStore::moveToList(Task& task, const std::string& listId) {
  if (task.listId() == listId) return;
  auto moved = std::make_shared<ParsedTask>(*task.parsed);
  moved->reminder.calendarId = listId;
  task.parsed = std::move(moved);
}

Reminder VdirStore::toReminder(const Task& task) {
  return task.parsed->reminder;
}

void VdirStore::refresh() {
  std::lock_guard lock(mutex_);
  catchUp();
}

std::vector<ReminderList> VdirStore::lists() {
  std::lock_guard lock(mutex_);
  // Reads the folders only when no scan stands; otherwise the answer comes from the last one,
  // which refresh, save and remove bring up to date.
  if (!scanned_) catchUp();
  std::vector<ReminderList> infos;
  for (const auto& list : lists_) infos.push_back(list.info);
  return infos;
}

std::optional<Reminder> VdirStore::reminder(const std::string& id) {
  std::lock_guard lock(mutex_);
  if (!scanned_) catchUp();
  auto path = ids_.find(id);
  if (path == ids_.end()) return std::nullopt;
  return toReminder(tasks_.at(path->second));
}

void VdirStore::fetchReminders(const std::optional<std::vector<std::string>>& listIds,
                               FetchCallback done) {
  std::vector<SharedReminder> found;
  {
    std::lock_guard lock(mutex_);
    if (!scanned_) catchUp();
    found.reserve(tasks_.size());
    for (const auto& [path, task] : tasks_) {
      if (task.copy) continue;
      // Without listIds every list counts; an empty vector gives no reminders.
      if (listIds && std::find(listIds->begin(), listIds->end(), task.listId()) == listIds->end()) {
        continue;
      }
      // The pointer is to the reminder but owns the whole ParsedTask, so the caller's results
      // outlive a later scan that drops the task.
      found.emplace_back(task.parsed, &task.parsed->reminder);  // shared, not copied
    }
  }
  done(std::move(found));
}

// Replaces the version `replacing` of the file, or with none creates the
// file, under another name if that one is taken: a create never replaces.
std::optional<std::string> VdirStore::writeTask(const List& list, const std::string& fileName,
                                                const std::string& text, mode_t mode,
                                                Timestamp notBefore,
                                                std::optional<FileKey> replacing) {
  int folder = openList(list);
  if (folder < 0) return "The list " + list.info.title + " can no longer be opened.";
  std::string name = fileName;
  std::optional<std::string> error;
  // Only the file name is new on a retry; the UID in the text stays, and so does the id made from
  // it.
  for (int attempt = 0; attempt < 5; ++attempt) {
    bool existed = false;
    error = writeAtomically({folder, name, text, replacing.has_value(), mode, notBefore, replacing},
                            &existed);
    if (!existed) break;
    name = newUid() + ".ics";
  }
  close(folder);
  return error;
}

// Creates when the id is empty, otherwise updates or moves. On success `reminder` is overwritten
// with what was read back from disk; on failure the returned text says why. A reminder without a
// list is refused like one whose list is gone.
std::optional<std::string> VdirStore::save(Reminder& reminder) {
  std::lock_guard lock(mutex_);
  if (!scanned_) catchUp();
  const List* list = reminder.calendarId ? findList(*reminder.calendarId) : nullptr;
  if (!list) return "The reminder's list no longer exists.";
  if (!list->info.allowsContentModifications) return list->info.title + " is read-only.";
  Timestamp now = nowMs();
  if (reminder.isCompleted && !reminder.completionDate) reminder.completionDate = now;

  std::string id;
  if (reminder.id.empty()) {
    std::string uid = newUid();
    auto text = newTaskText(reminder, uid, now);
    if (!text) return "The reminder cannot be written as an iCalendar task.";
    if (auto error = writeTask(*list, uid + ".ics", *text, 0644, now, std::nullopt)) {
      return error;
    }
    id = idForUid(uid);
  } else {
    auto path = ids_.find(reminder.id);
    if (path == ids_.end()) return "The reminder no longer exists.";
    const Task& task = tasks_.at(path->second);
    const List* from = findList(task.listId());
    int fromFd = from ? openList(*from) : -1;
    struct stat s {};
    // The new text is built from the text read earlier, so saving over a newer version would lose
    // the other program's change. A list that cannot be opened is refused here too.
    bool same =
        fromFd >= 0 && fstatat(fromFd, task.fileName.c_str(), &s, AT_SYMLINK_NOFOLLOW) == 0 &&
        FileKey{s.st_ino, s.st_mtim.tv_sec * 1'000'000'000LL + s.st_mtim.tv_nsec, s.st_size} ==
            task.key;
    if (!same) {
      if (fromFd >= 0) close(fromFd);
      return "The task's file changed on disk since it was read; read it again before saving.";
    }
    auto updated = updatedTaskText(task.text, *task.parsed, reminder, now);
    if (!updated) {
      close(fromFd);
      return "The task's file is laid out in a way that cannot be changed without losing data; "
             "it was left as it is.";
    }
    const std::string& text = *updated;
    // At least one millisecond past the last known time, even if the clock was set back: after
    // 5000, not before 5001.
    Timestamp notBefore = task.lastModified() + milliseconds(1);
    std::optional<std::string> error;
    // Both pointers come from lists_, so equal pointers mean the same list. A write in place
    // passes the key along, to name the version it replaces.
    if (from == list) {
      error = writeTask(*list, task.fileName, text, s.st_mode & 07777, notBefore, task.key);
    } else {
      // Moving: the new file first, then the old one goes; a crash in between
      // leaves the task twice, never nowhere.
      error = writeTask(*list, task.fileName, text, s.st_mode & 07777, notBefore, std::nullopt);
      if (!error) error = removeFile(fromFd, task.fileName);
    }
    close(fromFd);
    if (error) return error;
    id = reminder.id;
  }
  // Picks up the write just made; the look-up below goes by id, so it works even if writeTask
  // chose another file name.
  catchUp();
  auto path = ids_.find(id);
  if (path == ids_.end()) return "The saved task could not be read back.";
  reminder = toReminder(tasks_.at(path->second));
  return std::nullopt;
}

std::optional<std::string> VdirStore::remove(const Reminder& reminder) {
  std::lock_guard lock(mutex_);
  auto path = ids_.find(reminder.id);
  // An id that is not known counts as already removed, which is no error.
  if (path == ids_.end()) return std::nullopt;
  const Task& task = tasks_.at(path->second);
  const List* list = findList(task.listId());
  int folder = list ? openList(*list) : -1;
  if (folder < 0) return "The reminder's list can no longer be opened.";
  struct stat s {};
  bool same =
      fstatat(folder, task.fileName.c_str(), &s, AT_SYMLINK_NOFOLLOW) == 0 && keyOf(s) == task.key;
  auto error = same ? removeFile(folder, task.fileName)
                    : std::optional<std::string>(
                          "The task's file changed on disk since it was read; read it again.");
  close(folder);
  if (!error) catchUp();
  return error;
}

void VdirStore::setChangeObserver(std::function<void()> onChange) {
  // Kept as well as passed on: requestAccess builds the watcher anew with the same callback.
  onChange_ = std::move(onChange);
  watcher_ = std::make_unique<VdirWatcher>(roots_, onChange_);
}

}  // namespace tasklist
