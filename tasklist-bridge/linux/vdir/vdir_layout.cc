/*
 * Decides by name and entry type alone which folders below a root are lists and which files in a
 * list are read. The scan, the reads and the watching agree as long as they all ask these
 * predicates.
 */
#include "tasklist-bridge/linux/vdir/vdir_layout.h"

#include <algorithm>

namespace tasklist {
namespace {

// The names of the entries of `folder` that `keep` takes, in order.
template <typename Keep>
std::vector<std::string> entriesOf(FileSystem& files, const std::string& folder, Keep keep) {
  Fd fd;
  std::vector<FolderEntry> entries;
  std::vector<std::string> names;
  // A folder that cannot be opened or listed gives the same empty result as one without matching
  // entries.
  if (!files.openFolder(folder, fd).ok() || !files.list(fd.get(), entries).ok()) return names;
  for (auto& entry : entries) {
    if (keep(entry)) names.push_back(std::move(entry.name));
  }
  return names;
}

}  // namespace

bool isTaskFileName(std::string_view name) {
  // The size test comes first, so name[0] is not read from an empty name; "a.ics" just passes.
  return name.size() > 4 && name[0] != '.' && name.ends_with(".ics");
}

bool isReadInList(std::string_view name) {
  return isTaskFileName(name) ||
         std::find(LIST_INFO_FILES.begin(), LIST_INFO_FILES.end(), name) != LIST_INFO_FILES.end();
}

bool isList(const FolderEntry& entry) {
  return entry.isFolder && !entry.name.empty() && entry.name[0] != '.';
}

std::vector<std::string> listsIn(FileSystem& files, const std::string& root) {
  return entriesOf(files, root, isList);
}

std::string pathIn(std::string_view folder, std::string_view name) {
  std::string path;
  path.reserve(folder.size() + 1 + name.size());
  return path.append(folder).append("/").append(name);
}

}  // namespace tasklist
