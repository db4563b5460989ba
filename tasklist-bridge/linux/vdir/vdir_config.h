// Where the file store looks: its roots, and the vdirsyncer configurations
// that tell which roots vdirsyncer syncs. Worked out from the environment by
// main; tests give their own.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace tasklist {

struct VdirConfig {
  std::vector<std::string> roots;
  // vdirsyncer's configuration files, in the order they are read.
  std::vector<std::string> vdirsyncerConfigs;
  std::string home;  // what "~/" in a configured path means; empty: nothing
  // Where what was read is kept for the next start (task_cache.h), a file
  // for each list, and which program may use it, this one's when empty; no
  // cache without a folder.
  std::string cacheFolder;
  std::string cacheIdentity;
  // A smaller store parses in a few milliseconds: it is not cached.
  size_t cacheFromTasks = 1000;

  // NEXIL_REMINDERS_DIR (colon-separated roots), else
  // $XDG_DATA_HOME/nexil/reminders (XDG_DATA_HOME: ~/.local/share); the
  // configuration VDIRSYNCER_CONFIG names, then vdirsyncer's own places; the
  // cache in $XDG_CACHE_HOME/nexil/tasklist-bridge (XDG_CACHE_HOME: ~/.cache).
  using Environment = std::function<const char*(const char* name)>;
  static VdirConfig fromEnvironment(const Environment& variable);
};

}  // namespace tasklist
