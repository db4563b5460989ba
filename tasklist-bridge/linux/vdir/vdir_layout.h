// What the folder store reads below its roots, in one place. The store reads
// exactly this, and the watches and the watcher's snapshot look at exactly
// this, so a file the store starts reading is a file whose change is told.
//
// A root holds lists: the folders directly below it, themselves and not
// links, whose names do not start with a dot. A list holds task files
// (`*.ics`, one task each) and two files about the list: its title and its
// colour.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "tasklist-bridge/linux/files/file_system.h"

namespace tasklist {

inline constexpr char LIST_TITLE_FILE[] = "displayname";
inline constexpr char LIST_COLOR_FILE[] = "color";
inline constexpr std::array<std::string_view, 2> LIST_INFO_FILES = {LIST_TITLE_FILE,
                                                                    LIST_COLOR_FILE};

// A task file's name: *.ics, not hidden (temporary files are).
bool isTaskFileName(std::string_view name);
// A name in a list folder whose file the store reads: a task or the list's info.
bool isReadInList(std::string_view name);
// An entry of a root that is a list.
bool isList(const FolderEntry& entry);
// The lists of a root by folder name, sorted; none when it cannot be read.
std::vector<std::string> listsIn(FileSystem& files, const std::string& root);
// The path of `name` in `folder`.
std::string pathIn(std::string_view folder, std::string_view name);

}  // namespace tasklist
