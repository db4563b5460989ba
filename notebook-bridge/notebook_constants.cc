#include "notebook-bridge/notebook_constants.h"

namespace notebook {

bool isHuionNote(const std::optional<std::string>& name) {
  // ASCII lower-casing gives the same answer here as full Unicode lower-casing.
  // The only non-ASCII characters whose lower case starts with an ASCII letter
  // are U+212A KELVIN SIGN ("k", not in the prefix) and U+0130 ("i" followed
  // by U+0307, which can never be followed by the prefix's "o"); everything
  // else non-ASCII lower-cases to non-ASCII and fails the prefix either way.
  const std::string& text = name ? *name : std::string();
  if (text.size() < NAME_PREFIX.size()) return false;
  for (size_t i = 0; i < NAME_PREFIX.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != NAME_PREFIX[i]) return false;
  }
  return true;
}

}  // namespace notebook
