// A parsed task as bytes and back, for the store's cache of what it read in
// an earlier run. Written by hand: the serialization libraries Debian ships
// read through a std::istream (one per task would cost more than the
// decoding) and trust the sizes they read; here every size is checked
// against what is left, and bytes that do not decode whole give nothing.
//
// The bytes are for this machine and this build only (native byte order, no
// versioning of fields): the cache that holds them says which program wrote
// it. id, calendarId and lastModified are left out; the store works them out
// when it takes the task.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "tasklist-bridge/linux/ical/ical_task.h"

namespace tasklist {

void appendTask(const ParsedTask& task, std::string& bytes);
std::optional<ParsedTask> decodeTask(std::string_view bytes);

}  // namespace tasklist
