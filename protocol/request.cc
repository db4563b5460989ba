#include "protocol/request.h"

namespace nexil {

std::variant<Request, LineProblem> checkRequestLine(std::string_view line) {
  // Strict: one JSON text, nothing after it but whitespace, no comments.
  Json value = Json::parse(line, nullptr, /*allow_exceptions=*/false, /*ignore_comments=*/false);
  if (value.is_discarded() || !value.is_object()) return LineProblem::notJsonObject;

  auto id = value.find("id");
  auto cmd = value.find("cmd");
  if (id == value.end() || !id->is_string() || cmd == value.end() || !cmd->is_string()) {
    return LineProblem::missingIdOrCmd;
  }
  Request request{id->get<std::string>(), cmd->get<std::string>(), Json::object()};
  if (auto params = value.find("params"); params != value.end() && params->is_object()) {
    request.params = std::move(*params);
  }
  return request;
}

}  // namespace nexil
