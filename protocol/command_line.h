// The command line of the three programs: the parent starts them with no
// argument; a person may ask for --version or --help. Nothing else on the
// command line changes what a program does.
#pragma once

#include <string_view>

namespace nexil {

// Prints the version ("<program> <version>") for --version, or the usage for
// --help, to standard output, and ends the process with status 0; returns
// for any other command line.
void answerCommandLine(int argc, char** argv, std::string_view program, std::string_view usage);

}  // namespace nexil
