/*
 * Loads the whole file through the given FileSystem, then cuts it at line feeds; a failed open or
 * read gives the same empty list as an empty file.
 */
#include "tasklist-bridge/linux/files/text_lines.h"

namespace tasklist {
std::vector<std::string> readTextLines(FileSystem& files, const std::string& path,
                                       size_t expectedSize) {
  Fd file;
  std::string text;
  if (!files.openFile(path, file).ok() || !files.readAll(file.get(), expectedSize, text).ok()) {
    return {};
  }
  std::vector<std::string> lines;
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    // Here end + 1 passes text.size(), which ends the loop.
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

}  // namespace tasklist
