/*
 * Tells whether a root is a folder that vdirsyncer syncs: each line of its configuration files
 * goes through pathSetting, and a path found there is compared with the root, both in canonical
 * form, until one matches.
 */
#include "tasklist-bridge/linux/vdir/vdirsyncer_paths.h"

#include <cctype>

#include "tasklist-bridge/linux/files/text_lines.h"

namespace tasklist {

// (std::regex did this and cost a millisecond of every start-up.)
std::optional<std::string> pathSetting(std::string_view line) {
  auto skipSpaces = [&line] {
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.front()))) {
      line.remove_prefix(1);
    }
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) {
      line.remove_suffix(1);
    }
  };
  skipSpaces();
  if (!line.starts_with("path")) return std::nullopt;
  line.remove_prefix(4);
  skipSpaces();
  if (!line.starts_with('=')) return std::nullopt;
  line.remove_prefix(1);
  skipSpaces();
  // The size check comes first because a lone quote is both front and back: without it, a value of
  // just one quote would pass as an empty path.
  if (line.size() < 2 || line.front() != '"' || line.back() != '"') return std::nullopt;
  line = line.substr(1, line.size() - 2);
  if (line.find('"') != std::string_view::npos) return std::nullopt;
  return std::string(line);
}

bool syncedByVdirsyncer(FileSystem& files, const VdirConfig& config, const std::string& root) {
  std::optional<std::string> wanted;  // only where there is a path to compare it with
  for (const auto& file : config.vdirsyncerConfigs) {
    for (const auto& line : readTextLines(files, file)) {
      std::optional<std::string> setting = pathSetting(line);
      if (!setting) continue;
      std::string path = *setting;
      // Dropping only the tilde keeps the slash: with home /home/u, ~/tasks becomes /home/u/tasks.
      // With no home known, the path is compared as written.
      if (path.starts_with("~/") && !config.home.empty()) path = config.home + path.substr(1);
      if (!wanted) wanted = files.canonicalPath(root);
      if (files.canonicalPath(path) == *wanted) return true;
    }
  }
  return false;
}

}  // namespace tasklist
