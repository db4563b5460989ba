// UTF-8 checks for text that comes from outside: input lines and the bytes a
// notebook reports as its manufacturer's name.
#pragma once

#include <string>
#include <string_view>

namespace notebook {

bool isValidUtf8(std::string_view bytes);
// Replaces each maximal ill-formed subsequence with U+FFFD.
std::string toValidUtf8(std::string_view bytes);

}  // namespace notebook
