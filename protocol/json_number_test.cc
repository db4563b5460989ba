/*
 * Checks wholeNumber at both ends of the int64_t range and on values it must refuse.
 */
#include "protocol/json_number.h"

#include <gtest/gtest.h>

namespace nexil {
namespace {

TEST(WholeNumber, AcceptsWholeValuesThatFitSixtyFourBits) {
  EXPECT_EQ(wholeNumber(Json(5000)), 5000);
  EXPECT_EQ(wholeNumber(Json(-5)), -5);
  EXPECT_EQ(wholeNumber(Json::parse("5000.0")), 5000);
  EXPECT_EQ(wholeNumber(Json::parse("9223372036854775807")), INT64_MAX);
  EXPECT_EQ(wholeNumber(Json::parse("-9223372036854775808")), INT64_MIN);
  // The first is INT64_MAX plus one; 1e30 is whole but far out of range.
  for (const char* other : {"9223372036854775808", "2.5", "1e30", "\"5\"", "true", "null", "[1]"}) {
    EXPECT_EQ(wholeNumber(Json::parse(other)), std::nullopt) << other;
  }
}

}  // namespace
}  // namespace nexil
