/*
 * Runs checkRequestLine over lines it must accept and lines it must drop, checking the fields of
 * the Request or the LineProblem returned. Bad params never cause a drop; a bad id or cmd does.
 */
#include "protocol/request.h"

#include <gtest/gtest.h>

namespace nexil {
namespace {

TEST(RequestCheck, ParamsThatAreNotAnObjectBecomeEmpty) {
  // Params are missing, null, an array and a string in turn. The last line ends in a carriage
  // return, which JSON counts as whitespace, so raw input lines pass.
  for (const char* line :
       {R"({"id":"1","cmd":"c"})", R"({"id":"1","cmd":"c","params":null})",
        R"({"id":"1","cmd":"c","params":[1]})", R"({"id":"1","cmd":"c","params":"x"})",
        "{\"id\":\"1\",\"cmd\":\"c\"}\r"}) {
    auto result = checkRequestLine(line);
    ASSERT_TRUE(std::holds_alternative<Request>(result)) << line;
    const auto& request = std::get<Request>(result);
    EXPECT_EQ(request.id, "1");
    EXPECT_EQ(request.cmd, "c");
    EXPECT_EQ(request.params, Json::object()) << line;
  }
}

TEST(RequestCheck, KeepsObjectParamsAndIgnoresOtherKeys) {
  // Spaces around the object are allowed, and an empty id is accepted because only its type is
  // checked.
  auto result = checkRequestLine(R"( {"id":"","cmd":"find","params":{"timeoutMs":5},"x":1} )");
  ASSERT_TRUE(std::holds_alternative<Request>(result));
  EXPECT_EQ(std::get<Request>(result).id, "");
  EXPECT_EQ(std::get<Request>(result).params, (Json{{"timeoutMs", 5}}));
}

TEST(RequestCheck, NamesWhyALineIsDropped) {
  struct Case {
    const char* line;
    LineProblem problem;
  };
  // The first group fails as JSON or is valid JSON of another type, such as 7. The \xff case shows
  // that invalid UTF-8 is refused on input, not replaced as on output. The second group parses as
  // objects but lacks a string id or cmd.
  for (const Case& c : std::initializer_list<Case>{
           {"", LineProblem::notJsonObject},
           {"hello", LineProblem::notJsonObject},
           {R"("bare string")", LineProblem::notJsonObject},
           {"[1,2]", LineProblem::notJsonObject},
           {"7", LineProblem::notJsonObject},
           {R"({"id":"1","cmd":"c"} x)", LineProblem::notJsonObject},
           {R"({"id":"1","cmd":"c"}{})", LineProblem::notJsonObject},
           {R"({"id":"1",/*c*/"cmd":"c"})", LineProblem::notJsonObject},
           {"{\"id\":\"\xff\",\"cmd\":\"c\"}", LineProblem::notJsonObject},
           {"{}", LineProblem::missingIdOrCmd},
           {R"({"id":7,"cmd":"c"})", LineProblem::missingIdOrCmd},
           {R"({"id":"7"})", LineProblem::missingIdOrCmd},
           {R"({"id":null,"cmd":"c"})", LineProblem::missingIdOrCmd},
           {R"({"id":"7","cmd":["c"]})", LineProblem::missingIdOrCmd},
       }) {
    auto result = checkRequestLine(c.line);
    // Stops here on the wrong alternative, since std::get would throw.
    ASSERT_TRUE(std::holds_alternative<LineProblem>(result)) << c.line;
    EXPECT_EQ(std::get<LineProblem>(result), c.problem) << c.line;
  }
}

}  // namespace
}  // namespace nexil
