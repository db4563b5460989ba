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
      std::_Exit(0);  // written unbuffered: nothing to flush
    }
    if (argument == "--help") {
      (void)writeAll(1, usage);
      std::_Exit(0);  // written unbuffered: nothing to flush
    }
  }
}

}  // namespace nexil
