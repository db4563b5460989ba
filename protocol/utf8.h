// UTF-8 checks for text that comes from outside: input lines, the bytes a
// notebook reports as its manufacturer's name, text read from users' files.
#pragma once

#include <string>
#include <string_view>

namespace nexil {

// Length of the well-formed sequence at the start of bytes (not empty), or of
// its maximal ill-formed prefix as a negative number (at least -1).
int utf8SequenceAt(std::string_view bytes);
bool isValidUtf8(std::string_view bytes);
// Replaces each maximal ill-formed subsequence with U+FFFD.
std::string toValidUtf8(std::string_view bytes);

}  // namespace nexil
