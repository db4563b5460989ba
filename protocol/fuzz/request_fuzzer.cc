// Any bytes as a request line: the check never crashes, and what it accepts
// can always be written back out.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "protocol/json_line.h"
#include "protocol/request.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto checked = nexil::checkRequestLine({reinterpret_cast<const char*>(data), size});
  if (auto* request = std::get_if<nexil::Request>(&checked)) {
    if (!request->params.is_object()) __builtin_trap();
    nexil::toLineText(nexil::Json{{"id", request->id}, {"result", request->params}});
  }
  return 0;
}
