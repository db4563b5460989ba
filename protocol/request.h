// The check every request line passes before it reaches a command.
#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "protocol/json_line.h"

namespace nexil {

struct Request {
  std::string id;
  std::string cmd;
  Json params;  // always an object
};

// Why a line was dropped; each program words its own diagnostic for these.
enum class LineProblem {
  notJsonObject,   // not one strict JSON text, or not an object
  missingIdOrCmd,  // no string "id" or no string "cmd"
};

std::variant<Request, LineProblem> checkRequestLine(std::string_view line);

}  // namespace nexil
