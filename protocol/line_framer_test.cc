/*
 * Pushes input in fragments to show what LineFramer returns and what it holds back.
 */
#include "protocol/line_framer.h"

#include <gtest/gtest.h>

namespace nexil {
namespace {

using Lines = std::vector<std::string>;

TEST(LineFramer, SplitsOnLineFeedsOnlyAndKeepsTheRestForLater) {
  LineFramer framer;
  EXPECT_EQ(framer.push("a\nb\r\n"), (Lines{"a", "b\r"}));
  EXPECT_EQ(framer.push("par"), Lines{});
  // "partial" is joined from two pushes, and "x" waits for its line feed.
  EXPECT_EQ(framer.push("tial\n\nx"), (Lines{"partial", ""}));
  EXPECT_EQ(framer.push("\n"), Lines{"x"});
}

}  // namespace
}  // namespace nexil
