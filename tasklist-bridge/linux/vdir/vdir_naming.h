// How the folder store names what it reads and writes: a list's id from its
// folder's name, a root's mark, a task's id and a new task's UID, and a
// list's colour from its file.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tasklist-bridge/linux/files/file_system.h"

namespace tasklist {

// A list's id is its folder's name, as text: "%" and each byte that is not
// part of valid UTF-8 are written as %XX, so that every name has its own id.
// With several roots, the root's mark follows ("name@mark"), so that folders
// of the same name in two roots stay apart whatever the order of the roots.
std::string listIdFor(const std::string& folder, const std::string& rootMark);
// Eight hex digits from the root's canonical path.
std::string rootMarkFor(FileSystem& files, const std::string& root);

// A fixed-length id from the UID, so a task keeps it when its file moves.
std::string idForUid(const std::string& uid);
// A random (version 4) UUID, for a new task and its file's name.
std::string newUid();

// A colour file's text ("#RRGGBB" or "#RRGGBBAA", white space around it
// allowed) as RGBA components; none for anything else.
std::optional<std::vector<double>> parseColor(const std::string& text);

}  // namespace tasklist
