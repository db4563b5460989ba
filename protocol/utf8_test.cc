#include "protocol/utf8.h"

#include <gtest/gtest.h>

namespace nexil {
namespace {

// The edges of each byte range that UTF-8 allows after a lead byte, and
// sequences cut short: a well-formed sequence gives its length, an ill-formed
// one the length of its maximal ill-formed prefix, negated.
TEST(Utf8, SequenceLengthsAtTheEdgesOfEveryRange) {
  struct Case {
    std::string bytes;
    int length;
  };
  for (const Case& c : std::vector<Case>{
           {"a", 1},
           {"\x7f", 1},
           {"\x80", -1},              // a continuation byte alone
           {"\xc1\xbf", -1},          // overlong two-byte form
           {"\xc2\x80", 2},           // U+0080
           {"\xdf\xbf", 2},           // U+07FF
           {"\xe0\x9f\xbf", -1},      // overlong three-byte form
           {"\xe0\xa0\x80", 3},       // U+0800
           {"\xed\x9f\xbf", 3},       // U+D7FF, the last before the surrogates
           {"\xed\xa0\x80", -1},      // U+D800, a surrogate
           {"\xee\x80\x80", 3},       // U+E000
           {"\xf0\x8f\xbf\xbf", -1},  // overlong four-byte form
           {"\xf0\x90\x80\x80", 4},   // U+10000
           {"\xf4\x8f\xbf\xbf", 4},   // U+10FFFF, the last code point
           {"\xf4\x90\x80\x80", -1},  // beyond U+10FFFF
           {"\xf5\x80\x80\x80", -1},  // a lead byte UTF-8 never uses
           {"\xff", -1},
           {"\xc3", -1},          // cut short after one byte
           {"\xe2\x82", -2},      // cut short after two
           {"\xf0\x9f\x98", -3},  // cut short after three
           {"\xe2\x82x", -2},     // broken by an ASCII byte
           {"\xf0\x9f\x98\xc3\xa9", -3},
       }) {
    EXPECT_EQ(utf8SequenceAt(c.bytes), c.length) << ::testing::PrintToString(c.bytes);
  }
}

TEST(Utf8, ReplacesEachMaximalIllFormedSubsequence) {
  EXPECT_TRUE(isValidUtf8("Grüße, 東京 😀"));
  EXPECT_FALSE(isValidUtf8("caf\xe9"));
  EXPECT_EQ(toValidUtf8("caf\xe9!"), "caf\xef\xbf\xbd!");
  // A whole sequence, then a stray continuation byte.
  EXPECT_EQ(toValidUtf8("\xf0\x9f\x98\x80\x80"), "\xf0\x9f\x98\x80\xef\xbf\xbd");
  EXPECT_EQ(toValidUtf8("\xe2\x82\x80"), "\xe2\x82\x80");
  EXPECT_EQ(toValidUtf8("\xe2\x82"
                        "a"),
            "\xef\xbf\xbd"
            "a");
  // A surrogate is three ill-formed bytes, each replaced.
  EXPECT_EQ(toValidUtf8("\xed\xa0\x80"), "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd");
}

}  // namespace
}  // namespace nexil
