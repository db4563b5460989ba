#include "protocol/command_line.h"

#include <cstdlib>
#include <string>

#include "protocol/channel.h"
#include "protocol/version.h"

namespace nexil {

void answerCommandLine(int argc, char** argv, std::string_view program, std::string_view usage) {
  for (int i = 1; i < argc; ++i) {
    std::string_view argument = argv[i];
    if (argument == "--version") {
      (void)writeAll(1, std::string(program) + " " + VERSION + "\n");
      std::exit(0);
    }
    if (argument == "--help") {
      (void)writeAll(1, usage);
      std::exit(0);
    }
  }
}

}  // namespace nexil
