/*
 * Pins down the exact text toHex writes and which texts parseHex takes or refuses, empty input
 * included.
 */
#include "notebook-bridge/hex.h"

#include <gtest/gtest.h>

namespace notebook {
namespace {

TEST(Hex, EncodesLowerCaseTwoDigitsPerByte) {
  EXPECT_EQ(toHex(Bytes{0x00, 0x0A, 0xFF}), "000aff");
  EXPECT_EQ(toHex(Bytes{}), "");
}

TEST(Hex, DecodesEvenRunsOfAsciiDigitsInEitherCase) {
  EXPECT_EQ(parseHex("0A1b"), (Bytes{0x0A, 0x1B}));
  EXPECT_EQ(parseHex(""), Bytes{});
  // The full-width pair is six bytes, an even length, so it is refused for its digits and not its
  // size.
  for (const char* bad : {"abc", "0a 1b", "0a:1b", "0x0a", "gg", " 0a", "0a ", "0-",
                          "\xEF\xBC\x90\xEF\xBC\x91"}) {  // full-width 0 and 1
    EXPECT_EQ(parseHex(bad), std::nullopt) << bad;
  }
}

}  // namespace
}  // namespace notebook
