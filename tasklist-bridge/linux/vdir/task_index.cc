/*
 * Keeps three maps in step: path to task file, id to the files holding that task, and path to
 * skipped version. Changes to task files go through put() and drop(), which add each id's entry to
 * `touched`; copy flags and told times are out of date until settle() has run on that list.
 * Entries of ids_ are not erased, so the pointers in `touched` stay good and a task's last time
 * outlives its files.
 */
#include "tasklist-bridge/linux/vdir/task_index.h"

#include <algorithm>

namespace tasklist {

void TaskIndex::put(std::string path, TaskFile task, Ids& touched) {
  skipped_.erase(path);
  auto at = placeOf(path);
  // The old entry goes even when the id is the same. drop() returns the entry after it, which is
  // the right hint for putting the path back.
  if (at != files_.end() && at->first == path) at = drop(at, touched);
  const auto file = files_.emplace_hint(at, std::move(path), std::move(task));
  lastPut_ = file;
  Held& held = ids_[file->second.id()];
  touched.push_back(&held);
  auto byPath = [](const auto& a, const auto& b) { return a->first < b->first; };
  // Kept sorted by path, so that front() is the file that is read: with b.ics held, a.ics goes in
  // before it.
  held.files.insert(std::lower_bound(held.files.begin(), held.files.end(), file, byPath), file);
}

void TaskIndex::skip(const std::string& path, FileKey key, Ids& touched) {
  // This also removes an older skipped version; emplace() would leave that one in place and ignore
  // the new key.
  forget(path, touched);
  skipped_.emplace(path, key);
}

void TaskIndex::forget(const std::string& path, Ids& touched) {
  if (auto file = files_.find(path); file != files_.end()) drop(file, touched);
  skipped_.erase(path);
}

void TaskIndex::forgetUnder(const std::string& prefix, Ids& touched) {
  // With no names present, nothing is kept.
  keepOnly(prefix, {}, touched);
}

void TaskIndex::keepOnly(const std::string& prefix, const std::set<std::string>& present,
                         Ids& touched) {
  // `present` has bare names, so the prefix must end in its slash: "r/home/a.ics" less "r/home/"
  // is "a.ics".
  auto kept = [&](const std::string& path) { return present.contains(path.substr(prefix.size())); };
  // Paths sharing a prefix are neighbours in the sorted map, so the walk ends at the first without
  // it.
  for (auto it = files_.lower_bound(prefix); it != files_.end() && it->first.starts_with(prefix);) {
    it = kept(it->first) ? std::next(it) : drop(it, touched);
  }
  for (auto it = skipped_.lower_bound(prefix);
       it != skipped_.end() && it->first.starts_with(prefix);) {
    it = kept(it->first) ? std::next(it) : skipped_.erase(it);
  }
}

// A list's files are put in the order of their paths: each one's place is
// then right after the last one put, without a search of all paths.
TaskIndex::Files::iterator TaskIndex::placeOf(const std::string& path) {
  if (lastPut_ != files_.end() && lastPut_->first < path) {
    const auto next = std::next(lastPut_);
    // With a.ics put last and d.ics next, b.ics belongs before d.ics. Next may also be `path`
    // itself, which put() then replaces.
    if (next == files_.end() || !(next->first < path)) return next;
  }
  return files_.lower_bound(path);
}

TaskIndex::Files::iterator TaskIndex::drop(Files::iterator file, Ids& touched) {
  // Erasing makes the iterator invalid, and placeOf() would go on to use it.
  if (file == lastPut_) lastPut_ = files_.end();
  Held& held = ids_.at(file->second.id());
  touched.push_back(&held);
  // Must come before the erase from files_, as the id's list holds iterators into that map. The
  // id's entry stays, even with no files left.
  held.files.erase(std::find(held.files.begin(), held.files.end(), file));
  return files_.erase(file);
}

// Of the files holding the same task, the first by path is read and the
// others are copies.
void TaskIndex::settle(Ids& touched) {
  // Sorted by address only to bring repeats together for unique().
  std::sort(touched.begin(), touched.end());
  touched.erase(std::unique(touched.begin(), touched.end()), touched.end());
  for (Held* touchedHeld : touched) {
    Held& held = *touchedHeld;
    for (const auto& entry : held.files) {
      TaskFile& file = entry->second;
      file.copy = entry != held.files.front();
      // With no files left this is not reached, and the last told time stays for
      // nextLastModified().
      if (!file.copy) held.lastModified = file.lastModified();
    }
  }
  touched.clear();
}

bool TaskIndex::knows(const std::string& path) const {
  return files_.contains(path) || skipped_.contains(path);
}

bool TaskIndex::knowsUnder(const std::string& prefix) const {
  auto below = [&](const auto& paths) {
    // If any path has the prefix, the first one not below it does, so one look is enough.
    auto first = paths.lower_bound(prefix);
    return first != paths.end() && first->first.starts_with(prefix);
  };
  return below(files_) || below(skipped_);
}

bool TaskIndex::isAt(const std::string& path, const FileKey& key) const {
  auto file = files_.find(path);
  if (file != files_.end()) return file->second.key == key;
  auto skipped = skipped_.find(path);
  return skipped != skipped_.end() && skipped->second == key;
}

const TaskFile* TaskIndex::task(const std::string& id) const {
  auto held = ids_.find(id);
  return held == ids_.end() || held->second.files.empty() ? nullptr
                                                          : &held->second.files.front()->second;
}

Timestamp TaskIndex::nextLastModified(const std::string& id, Timestamp candidate) const {
  auto previous = ids_.find(id);
  if (previous != ids_.end() && candidate <= previous->second.lastModified) {
    // With 1000 told last, candidates 995 and 1000 both give 1001, while 1009 is returned as it
    // is.
    return previous->second.lastModified + std::chrono::milliseconds(1);
  }
  return candidate;
}

}  // namespace tasklist
