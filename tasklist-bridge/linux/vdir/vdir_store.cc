#include "tasklist-bridge/linux/vdir/vdir_store.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <string_view>

#include "protocol/channel.h"
#include "protocol/utf8.h"
#include "tasklist-bridge/linux/files/text_lines.h"
#include "tasklist-bridge/linux/ical/ical_dates.h"
#include "tasklist-bridge/linux/ical/ical_patch.h"
#include "tasklist-bridge/linux/ical/task_writes.h"
#include "tasklist-bridge/linux/process/thread_priority.h"
#include "tasklist-bridge/linux/vdir/sandbox_storage.h"
#include "tasklist-bridge/linux/vdir/task_file_reads.h"
#include "tasklist-bridge/linux/vdir/vdir_layout.h"
#include "tasklist-bridge/linux/vdir/vdir_naming.h"
#include "tasklist-bridge/linux/vdir/vdir_watcher.h"
#include "tasklist-bridge/linux/vdir/vdirsyncer_paths.h"
#include "tasklist-bridge/log_line.h"

namespace tasklist {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

// Our own temporary files older than this were left by a process that died.
constexpr std::chrono::seconds STALE_TEMPORARY_AGE = std::chrono::minutes(10);
constexpr mode_t FOLDER_MODE = 0700;
constexpr int MAX_READS_PER_CALL = 5;
constexpr mode_t FILE_MODE = 0644;
// A file's times move by the file system's clock tick (milliseconds): a file
// changed this close before it was read may change again, at the same size,
// without its times moving. It is not cached (as git's "racy" entries).
constexpr milliseconds RACY_CHANGE{2000};

std::string trim(const std::string& s) {
  auto begin = s.find_first_not_of(" \t\r\n");
  if (begin == std::string::npos) return {};
  return s.substr(begin, s.find_last_not_of(" \t\r\n") - begin + 1);
}

bool writable(FileSystem& files, int folder) {
  struct stat s {};
  bool readOnlyMount = true;
  // access(2) says yes to root on a folder of mode 0555: read the bits.
  return files.stat(folder, s).ok() && (s.st_mode & 0222) &&
         files.isOnReadOnlyMount(folder, readOnlyMount).ok() && !readOnlyMount;
}

// What a fetch found, each made from its bytes only while it is read.
class StoredReminders final : public FetchedReminders {
 public:
  explicit StoredReminders(std::vector<std::shared_ptr<const StoredTask>> tasks)
      : tasks_(std::move(tasks)) {}
  size_t size() const override { return tasks_.size(); }
  const Reminder& at(size_t index, Reminder& scratch) const override {
    const StoredTask& task = *tasks_[index];
    if (!task.reminderInto(scratch)) {
      // Bytes this program made itself: only a fault here gets this far.
      logLine("the stored task " + task.id + " cannot be read back");
      scratch = Reminder{.id = task.id, .calendarId = task.listId};
      scratch.lastModified = task.lastModified;
    }
    return scratch;
  }

 private:
  std::vector<std::shared_ptr<const StoredTask>> tasks_;
};

}  // namespace

// The task whole, or nothing (and a line that says so) should its bytes not
// read back.
std::optional<ParsedTask> VdirStore::wholeTask(const TaskFile& task) {
  auto parsed = task.task->parsed();
  if (!parsed) logLine("the stored task " + task.id() + " cannot be read back");
  return parsed;
}

VdirStore::VdirStore(VdirConfig config, FileSystem& files, WallClock now)
    : files_(files),
      safe_(files),
      now_(std::move(now)),
      config_(std::move(config)),
      roots_(config_.roots),
      cacheIdentity_(config_.cacheFolder.empty()     ? std::string()
                     : config_.cacheIdentity.empty() ? programIdentity(files)
                                                     : config_.cacheIdentity),
      changes_(files, roots_) {}

VdirStore::~VdirStore() {
  std::thread writer;
  {
    nexil::MutexLock lock(mutex_);
    writer = std::move(cacheWriter_);
  }
  if (writer.joinable()) writer.join();
}

std::string VdirStore::pathOf(const List& list) const {
  return roots_[list.root] + "/" + list.folder;
}

Status VdirStore::openList(const List& list, Fd& folder) {
  Fd root;
  if (Status s = files_.openFolder(roots_[list.root], root); !s.ok()) return s;
  return files_.openBeneath(root.get(), list.folder, O_RDONLY | O_DIRECTORY, 0, folder);
}

// Full access once any root can be read: a root that does not exist yet is
// only that (vdirsyncer makes it at its first run, and it is watched for).
AccessStatus VdirStore::accessStatus() {
  bool any = false;
  bool lost = false;  // a missing root that could only be made where it would not be kept
  for (const auto& root : roots_) {
    Fd folder;
    Status opened = files_.openFolder(root, folder);
    if (opened.ok()) {
      any = true;
    } else if (opened.code() != Status::Code::notFound) {
      return AccessStatus::denied;
    } else if (!wouldBeKept(files_, root)) {
      lost = true;
    }
  }
  if (any) return AccessStatus::fullAccess;
  return lost ? AccessStatus::denied : AccessStatus::notDetermined;
}

void VdirStore::requestAccess(AccessCallback done) {
  Status status;
  for (const auto& root : roots_) {
    Fd folder;
    if (files_.openFolder(root, folder).code() != Status::Code::notFound) continue;
    if (!wouldBeKept(files_, root)) {
      logLine(nexil::toValidUtf8(root) +
              " is not made: in this sandbox it would be in memory only, and every reminder "
              "written there lost when the app ends. The app needs the permission "
              "--filesystem=" +
              nexil::toValidUtf8(root) + " (or NEXIL_REMINDERS_DIR naming a folder it has).");
      continue;
    }
    if (status = makeFolders(files_, root, FOLDER_MODE); !status.ok()) break;
    if (status = files_.openFolder(root, folder); !status.ok()) break;
    if (status = files_.makeFolder(folder.get(), "reminders", FOLDER_MODE); !status.ok()) break;
    Fd list;
    status = files_.openBeneath(folder.get(), "reminders", O_RDONLY | O_DIRECTORY, 0, list);
    if (status.ok()) status = safe_.create(list.get(), LIST_TITLE_FILE, "Reminders\n", {FILE_MODE});
    if (!status.ok()) break;
  }
  std::function<void()> onChange;
  std::unique_ptr<VdirWatcher> old;
  {
    nexil::MutexLock lock(mutex_);
    scanned_ = false;
    onChange = onChange_;
    // A root that did not exist could not be watched: watch again.
    old = std::move(watcher_);
  }
  old.reset();
  if (onChange) {
    auto watcher = std::make_unique<VdirWatcher>(files_, roots_, onChange);
    watcher->start();
    watcher->waitUntilWatching();  // a change right after the reply is told
    nexil::MutexLock lock(mutex_);
    old = std::exchange(watcher_, std::move(watcher));
  }
  old.reset();  // with mutex_ let go (see watcher_)
  done(accessStatus() == AccessStatus::fullAccess, status);
}

// Reads the folders again unless nothing under them can have changed since
// the last read: then the last read is as good.
void VdirStore::readChanges() {
  auto events = changes_.drain();
  if (scanned_ && watchedAll_ && !events.relevant) return;
  for (int round = 1;; ++round) {
    // A change in a root adds, removes or renames lists: read them all.
    bool onlyLists = scanned_ && watchedAll_ && !events.overflow &&
                     std::none_of(roots_.begin(), roots_.end(),
                                  [&](const auto& root) { return events.folders.contains(root); });
    watchedAll_ = changes_.arm();
    scan(onlyLists ? &events.folders : nullptr);
    // A change made while the folders were read may have been half seen (a
    // task moved out of a list not read yet into one read already): read
    // again until a read met no change. One that keeps changing is read
    // again at the next call.
    events = changes_.drain();
    if (!events.relevant) return;
    if (round == MAX_READS_PER_CALL) {
      scanned_ = false;
      return;
    }
  }
}

// A root removed and made again by another program is another folder; a
// sandbox's bind of the old one still shows it, empty and deleted, and only
// a new start binds the new one. Said once, for each time it happens.
void VdirStore::tellIfRemoved(const std::string& path, int root) {
  struct stat info {};
  const bool removed = files_.stat(root, info).ok() && info.st_nlink == 0;
  if (!removed) {
    removedRoots_.erase(path);
  } else if (removedRoots_.insert(path).second) {
    logLine(nexil::toValidUtf8(path) +
            " was removed by another program; what is there now is not seen here (inside a "
            "sandbox, the folder as it was when the app started stays bound): its lists are "
            "seen again after the app starts again");
  }
}

void VdirStore::scan(const Changes* only) {
  Ids touched;
  if (only && scanChanged(*only, touched)) {
    index_.settle(touched);
    return;
  }
  // vdirsyncer's configuration is read once, at the first read of the store
  // (not before the ready line: start-up does not need it).
  if (sources_.empty()) {
    for (const auto& root : roots_) {
      sources_.push_back(
          {syncedByVdirsyncer(files_, config_, root) ? SourceType::calDAV : SourceType::local, root,
           nexil::toValidUtf8(fs::path(root).filename().string())});
    }
  }
  firstRead_ = !readBefore_;
  readBefore_ = true;
  std::vector<List> lists;
  const bool severalRoots = roots_.size() > 1;
  for (size_t r = 0; r < roots_.size(); ++r) {
    Fd root;
    std::vector<FolderEntry> entries;
    Status opened = files_.openFolder(roots_[r], root);
    if (opened.ok()) opened = files_.list(root.get(), entries);
    if (!opened.ok()) {
      // A root not made yet is no news; anything else is told once.
      if (opened.code() != Status::Code::notFound && unreadable_.insert(roots_[r]).second) {
        logLine("cannot read " + roots_[r] + ": " + opened.message());
      }
      continue;
    }
    unreadable_.erase(roots_[r]);
    tellIfRemoved(roots_[r], root.get());
    const bool rootWritable = writable(files_, root.get());
    const std::string mark = severalRoots ? rootMarkFor(files_, roots_[r]) : std::string();
    for (const auto& entry : entries) {
      if (!isList(entry)) continue;
      Fd listFolder;
      if (Status s =
              files_.openBeneath(root.get(), entry.name, O_RDONLY | O_DIRECTORY, 0, listFolder);
          !s.ok()) {
        const std::string path = roots_[r] + "/" + entry.name;
        if (unreadable_.insert(path).second) {
          logLine("cannot read " + path + ": " + s.message());
        }
        continue;
      }
      List list{.root = r, .folder = entry.name};
      list.info.id = listIdFor(entry.name, mark);
      list.info.source = sources_[r];
      list.info.isImmutable = !rootWritable;
      readListInfo(list, listFolder.get());
      readList(list, listFolder.get(), touched);
      lists.push_back(std::move(list));
    }
  }
  // What was read of lists that are gone goes with them.
  for (const auto& old : lists_) {
    if (std::none_of(lists.begin(), lists.end(),
                     [&](const List& list) { return pathOf(list) == pathOf(old); })) {
      index_.forgetUnder(pathOf(old) + "/", touched);
    }
  }
  lists_ = std::move(lists);
  index_.settle(touched);
  scanned_ = true;
  if (firstRead_) keepForNextStart();
  firstRead_ = false;
}

void VdirStore::keepForNextStart() {
  const auto& files = index_.files();
  const std::vector<StaleCache> stale = std::exchange(staleCaches_, {});
  if (cacheIdentity_.empty() || files.size() < config_.cacheFromTasks || stale.empty()) return;
  struct Write {
    std::string file;
    std::vector<TaskCache::Entry> entries;
  };
  std::vector<Write> writes;
  for (const auto& [prefix, readAt] : stale) {
    Write& write = writes.emplace_back();
    write.file = config_.cacheFolder + "/" + cacheNameFor(prefix);
    // files is in the order of paths: the list's are together.
    for (auto file = files.lower_bound(prefix);
         file != files.end() && file->first.starts_with(prefix); ++file) {
      const TaskFile& task = file->second;
      if (lastChangeOf(task.key) + RACY_CHANGE > readAt) continue;
      write.entries.push_back({task.name, task.key, task.task});
    }
  }
  // At the lowest priority, like the watcher's first look: the parent waits
  // for the reply, not for this.
  cacheWriter_ = std::thread([this, writes = std::move(writes), now = now_()] {
    lowerThisThreadsPriority();
    for (const auto& [file, entries] : writes) {
      if (Status s = TaskCache::write(files_, file, cacheIdentity_, entries, now); !s.ok()) {
        logLine("cannot keep what was read for the next start in " + nexil::toValidUtf8(file) +
                ": " + s.message());
      }
    }
  });
}

// Reads what changed in list folders known from the last scan; false, having
// read nothing, when a folder is not one of them or cannot be opened (then
// the lists themselves are to be read again).
bool VdirStore::scanChanged(const Changes& only, Ids& touched) {
  std::vector<std::pair<List*, Fd>> folders;
  for (const auto& entry : only) {
    const std::string& path = entry.first;
    auto list = std::find_if(lists_.begin(), lists_.end(),
                             [&](const List& known) { return pathOf(known) == path; });
    if (list == lists_.end()) return false;
    Fd folder;
    if (!openList(*list, folder).ok()) return false;
    folders.emplace_back(&*list, std::move(folder));
  }
  auto folder = folders.begin();
  for (const auto& [path, change] : only) {
    auto& [list, fd] = *folder++;
    const bool onlyTasks = std::all_of(change.names.begin(), change.names.end(), isTaskFileName);
    if (change.whole || !onlyTasks) readListInfo(*list, fd.get());
    if (change.whole) {
      readList(*list, fd.get(), touched);
    } else {
      readNamed(*list, fd.get(), change.names, touched);
    }
  }
  return true;
}

// The list's title, colour and whether it can be written, from its folder.
void VdirStore::readListInfo(List& list, int folder) {
  FileVersion title, color;
  list.info.title = safe_.read(folder, LIST_TITLE_FILE, title).ok() && !trim(title.text).empty()
                        ? nexil::toValidUtf8(trim(title.text))
                        : nexil::toValidUtf8(list.folder);
  list.info.color.reset();
  if (safe_.read(folder, LIST_COLOR_FILE, color).ok()) {
    list.info.color = parseColor(color.text);
  }
  list.info.allowsContentModifications = writable(files_, folder);
}

// Reads the files of the list that are new or changed, and forgets those gone.
void VdirStore::readList(const List& list, int folder, Ids& touched) {
  const std::string prefix = pathOf(list) + "/";
  std::vector<FolderEntry> entries;
  if (Status s = files_.list(folder, entries); !s.ok()) {
    logLine("cannot read " + pathOf(list) + ": " + s.message());
    index_.forgetUnder(prefix, touched);
    return;
  }
  // Of a list read before, what is current is kept and what is gone forgotten;
  // of a new one, every file is read.
  const bool readBefore = index_.knowsUnder(prefix);
  std::set<std::string> present;
  std::vector<std::string> toRead;
  for (const auto& entry : entries) {
    const std::string& name = entry.name;
    if (SafeFiles::isTemporaryName(name) && list.info.allowsContentModifications) {
      safe_.removeIfStaleTemporary(folder, name, now_() - STALE_TEMPORARY_AGE);
      continue;
    }
    if (!isTaskFileName(name)) continue;
    if (!readBefore) {
      toRead.push_back(name);
      continue;
    }
    present.insert(name);
    if (!isCurrent(prefix + name, folder, name)) toRead.push_back(name);
  }
  if (readBefore) index_.keepOnly(prefix, present, touched);
  if (!firstRead_ || cacheIdentity_.empty()) {
    readFiles(list, folder, toRead, touched);
    return;
  }
  const Timestamp readAt = now_();
  const TaskCache cache =
      TaskCache::load(files_, config_.cacheFolder + "/" + cacheNameFor(prefix), cacheIdentity_);
  const ReadCounts counts = readFiles(list, folder, toRead, touched, &cache);
  if (counts.parsed > 0 || counts.fromCache != cache.size()) {
    staleCaches_.push_back({prefix, readAt});
  }
}

// Reads again the files the events named: what inotify saw is all that changed.
void VdirStore::readNamed(const List& list, int folder, const std::set<std::string>& names,
                          Ids& touched) {
  const std::string prefix = pathOf(list) + "/";
  std::vector<std::string> toRead;
  for (const auto& name : names) {
    if (isTaskFileName(name) && !isCurrent(prefix + name, folder, name)) toRead.push_back(name);
  }
  readFiles(list, folder, toRead, touched);
}

// Whether the file is still the version last read (or last skipped as
// unreadable). A file never read is read at once: its key then comes from
// the same open file as its text.
bool VdirStore::isCurrent(const std::string& path, int folder, const std::string& name) {
  if (!index_.knows(path)) return false;
  struct stat info {};
  if (!files_.statAt(folder, name, info).ok() || !S_ISREG(info.st_mode)) return false;
  return index_.isAt(path, keyOf(info));
}

// Reads and parses the files, or takes them from `cache`, on several threads
// when there are many (the first read of a large store); libical parses
// separate texts independently.
VdirStore::ReadCounts VdirStore::readFiles(const List& list, int folder,
                                           const std::vector<std::string>& names, Ids& touched,
                                           const TaskCache* cache) {
  ReadCounts counts;
  const std::string prefix = pathOf(list) + "/";
  index_.reserve(names.size());
  // Each read is taken on this thread, which holds mutex_ throughout; the
  // reading threads never look at the index.
  TaskIndex* index = &index_;
  readTaskFiles(safe_, folder, names, cache, [&](size_t i, TaskFileRead& r) {
    std::string path = prefix + names[i];
    if (r.status.code() == Status::Code::notFound) {  // gone
      index->forget(path, touched);
      return;
    }
    if (!r.task) {
      // Once per version of the file; the file itself is left alone.
      logLine("skipping " + nexil::toValidUtf8(path) + ": " + r.why);
      index->skip(path, r.key, touched);
      return;
    }
    ++(r.fromCache ? counts.fromCache : counts.parsed);
    for (const auto& what : r.unreadable) {
      logLine(nexil::toValidUtf8(path) +
              ": left out what libical cannot read: " + nexil::toValidUtf8(what));
    }
    r.task->listId = list.info.id;
    r.task->lastModified = index->nextLastModified(r.task->id, lastChangeOf(r.key));
    index->put(std::move(path), TaskFile{.name = names[i], .key = r.key, .task = std::move(r.task)},
               touched);
  });
  return counts;
}

const VdirStore::List* VdirStore::findList(const std::string& id) const {
  for (const auto& list : lists_) {
    if (list.info.id == id) return &list;
  }
  return nullptr;
}

void VdirStore::refresh() {
  nexil::MutexLock lock(mutex_);
  readChanges();
}

std::vector<ReminderList> VdirStore::lists() {
  nexil::MutexLock lock(mutex_);
  if (!scanned_) readChanges();
  std::vector<ReminderList> infos;
  infos.reserve(lists_.size());
  for (const auto& list : lists_) infos.push_back(list.info);
  return infos;
}

std::optional<Reminder> VdirStore::reminder(const std::string& id) {
  nexil::MutexLock lock(mutex_);
  if (!scanned_) readChanges();
  const TaskFile* task = index_.task(id);
  if (!task) return std::nullopt;
  auto parsed = wholeTask(*task);
  if (!parsed) return std::nullopt;
  return std::move(parsed->reminder);
}

void VdirStore::fetchReminders(const std::optional<std::vector<std::string>>& listIds,
                               FetchCallback done) {
  std::vector<std::shared_ptr<const StoredTask>> found;
  {
    nexil::MutexLock lock(mutex_);
    if (!scanned_) readChanges();
    found.reserve(index_.files().size());
    for (const auto& [path, task] : index_.files()) {
      if (task.copy) continue;
      if (listIds && std::find(listIds->begin(), listIds->end(), task.listId()) == listIds->end()) {
        continue;
      }
      found.push_back(task.task);  // shared, not copied
    }
  }
  done(std::make_shared<StoredReminders>(std::move(found)));
}

// A new file for the text in the list, under another name if that one is
// taken: a create never replaces.
Status VdirStore::create(const List& list, const std::string& text, Timestamp now,
                         std::string& name) {
  Fd folder;
  if (Status s = openList(list, folder); !s.ok()) return s;
  Status created;
  for (int attempt = 0; attempt < 5; ++attempt) {
    created = safe_.create(folder.get(), name, text, {FILE_MODE, now});
    if (created.code() != Status::Code::conflict) break;
    name = newUid() + ".ics";
  }
  return created;
}

// The file moves in one rename and keeps its name unless the other list has
// a file of that name already.
Status VdirStore::move(const TaskFile& task, const FileVersion& current, int from, const List& to,
                       const std::string& text, Timestamp notBefore) {
  Fd target;
  if (Status s = openList(to, target); !s.ok()) return s;
  struct stat info {};
  mode_t mode = files_.statAt(from, task.name, info).ok() ? info.st_mode & 07777 : FILE_MODE;
  std::string name = task.name;
  while (files_.statAt(target.get(), name, info).code() != Status::Code::notFound) {
    name = newUid() + ".ics";
  }
  return safe_.move(from, task.name, current, target.get(), name, text, {mode, notBefore});
}

// The task's file as it is now, which must be the version the task was read
// from: a write patches its text and checks what it replaces against it.
Status VdirStore::readCurrent(int folder, const TaskFile& task, FileVersion& current) {
  Status changed = Status::conflict("the task's file changed on disk since it was read");
  if (Status s = safe_.read(folder, task.name, current); !s.ok()) {
    return s.code() == Status::Code::notFound ? changed : s;
  }
  return current.key == task.key ? Status() : changed;
}

Status VdirStore::save(Reminder& reminder) {
  nexil::MutexLock lock(mutex_);
  if (!scanned_) readChanges();
  const List* list = reminder.calendarId ? findList(*reminder.calendarId) : nullptr;
  if (!list) return Status::notFound("The reminder's list no longer exists.");
  if (Status s = refuseIfReadOnly(list->info); !s.ok()) return s;
  Timestamp now = now_();

  std::string id = reminder.id;
  if (id.empty()) {
    std::string uid = newUid();
    std::string text;
    if (Status s = newTaskWrite(reminder, uid, now, text); !s.ok()) return s;
    std::string name = uid + ".ics";
    if (Status s = create(*list, text, now, name); !s.ok()) return s;
    id = idForUid(uid);
  } else {
    const TaskFile* found = index_.task(id);
    if (!found) return Status::notFound("The reminder no longer exists.");
    const TaskFile& task = *found;
    const List* from = findList(task.listId());
    if (!from) return Status::notFound("The reminder's list no longer exists.");
    const auto parsed = wholeTask(task);
    if (!parsed) return Status::failed("The stored task cannot be read back.");
    if (Status s = refuseIfReadOnly(from->info); !s.ok()) return s;
    Fd folder;
    FileVersion current;
    std::string updated;
    if (Status s = openList(*from, folder); !s.ok()) return s;
    if (Status s = readCurrent(folder.get(), task, current); !s.ok()) return s;
    if (Status s =
            changedTaskWrite(reminder, current.text, *parsed, now, "The task's file", updated);
        !s.ok()) {
      return s;
    }
    Timestamp notBefore = task.lastModified() + milliseconds(1);
    if (from == list) {
      struct stat info {};
      mode_t mode =
          files_.statAt(folder.get(), task.name, info).ok() ? info.st_mode & 07777 : FILE_MODE;
      if (Status s = safe_.replace(folder.get(), task.name, current, updated, {mode, notBefore});
          !s.ok()) {
        return s;
      }
    } else if (Status s = move(task, current, folder.get(), *list, updated, notBefore); !s.ok()) {
      return s;
    }
  }
  readChanges();
  const TaskFile* saved = index_.task(id);
  auto parsed = saved ? wholeTask(*saved) : std::nullopt;
  if (!parsed) return Status::failed("The saved task could not be read back.");
  reminder = std::move(parsed->reminder);
  return {};
}

Status VdirStore::remove(const Reminder& reminder) {
  nexil::MutexLock lock(mutex_);
  if (!scanned_) readChanges();
  const TaskFile* found = index_.task(reminder.id);
  if (!found) return {};
  const TaskFile& task = *found;
  const List* list = findList(task.listId());
  if (!list) return Status::notFound("The reminder's list no longer exists.");
  if (Status s = refuseIfReadOnly(list->info); !s.ok()) return s;
  Fd folder;
  FileVersion current;
  if (Status s = openList(*list, folder); !s.ok()) return s;
  if (Status s = readCurrent(folder.get(), task, current); !s.ok()) return s;
  if (Status s = safe_.remove(folder.get(), task.name, current); !s.ok()) return s;
  readChanges();
  return {};
}

void VdirStore::setChangeObserver(std::function<void()> onChange) {
  auto watcher = std::make_unique<VdirWatcher>(files_, roots_, onChange);
  watcher->start();
  {
    nexil::MutexLock lock(mutex_);
    onChange_ = std::move(onChange);
    watcher.swap(watcher_);
  }
  watcher.reset();  // the one before, with mutex_ let go (see watcher_)
}

}  // namespace tasklist
