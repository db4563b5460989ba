// A strict judge of task files, independent of the bridge's own reader: what
// libical reports while parsing, its restriction tables (icalrestriction_check),
// and the RFC 5545 rules for VTODOs that those tables leave out.
#pragma once

#include <set>
#include <string>

namespace tasklist {

// Every way the text breaks the rules, each said once in words (the same
// fault in two texts in the same words); empty when it keeps them all.
std::set<std::string> strictProblems(const std::string& text);

}  // namespace tasklist
