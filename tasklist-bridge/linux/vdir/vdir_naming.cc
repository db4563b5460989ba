/*
 * Turns folder names, root paths and UIDs into ids, and colour text into numbers. The ids are
 * computed from their input alone, with nothing stored, so they come out the same after a restart;
 * only new UIDs are random.
 */
#include "tasklist-bridge/linux/vdir/vdir_naming.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <random>
#include <string_view>

#include "protocol/utf8.h"
#include "tasklist-bridge/linux/ical/task_writes.h"

namespace tasklist {

std::string listIdFor(const std::string& folder, const std::string& rootMark) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string id;
  for (size_t i = 0; i < folder.size();) {
    int length = nexil::utf8SequenceAt(std::string_view(folder).substr(i));
    if (length > 0 && folder[i] != '%') {
      id.append(folder, i, static_cast<size_t>(length));
      i += static_cast<size_t>(length);
      continue;
    }
    // One byte is escaped and the scan resumes at the next, so a broken sequence cannot swallow
    // valid text after it. Byte E9 gives "%E9": 0xE9 >> 4 is 14, 'E', and the low half is 9.
    auto byte = static_cast<unsigned char>(folder[i++]);
    id += '%';
    id += HEX[byte >> 4];
    id += HEX[byte & 0xF];
  }
  return rootMark.empty() ? id : id + "@" + rootMark;
}

std::string rootMarkFor(FileSystem& files, const std::string& root) {
  char text[9];
  // The mask keeps 32 bits, so eight digits and the terminator exactly fill text.
  std::snprintf(text, sizeof text, "%08llx",
                static_cast<unsigned long long>(fnv1a(files.canonicalPath(root)) & 0xffffffffULL));
  return text;
}

std::string idForUid(const std::string& uid) {
  return stableId(uid);
}

std::string newUid() {
  std::random_device random;
  uint8_t b[16];
  for (auto& byte : b) byte = static_cast<uint8_t>(random());
  // The high half of b[6] becomes 4, the version; the top two bits of b[8] become 10, the variant.
  b[6] = (b[6] & 0x0F) | 0x40;
  b[8] = (b[8] & 0x3F) | 0x80;
  char text[37];
  std::snprintf(text, sizeof text,
                "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1],
                b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14],
                b[15]);
  return text;
}

std::optional<std::vector<double>> parseColor(const std::string& text) {
  const size_t begin = text.find_first_not_of(" \t\r\n");
  if (begin == std::string::npos) return std::nullopt;
  const std::string color = text.substr(begin, text.find_last_not_of(" \t\r\n") - begin + 1);
  // Checking each digit here keeps std::stoi below from throwing on text such as "GG".
  if ((color.size() != 7 && color.size() != 9) || color[0] != '#' ||
      !std::all_of(color.begin() + 1, color.end(),
                   [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); })) {
    return std::nullopt;
  }
  std::vector<double> components;
  for (size_t i = 1; i + 1 < color.size(); i += 2) {
    components.push_back(std::stoi(color.substr(i, 2), nullptr, 16) / 255.0);
  }
  if (components.size() == 3) components.push_back(1.0);
  return components;
}

}  // namespace tasklist
