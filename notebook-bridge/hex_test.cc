#include "notebook-bridge/hex.h"

#include <gtest/gtest.h>

namespace notebook {
namespace {

TEST(Hex, EncodesLowerCaseTwoDigitsPerByte) {
  EXPECT_EQ(hex(Bytes{0x00, 0x0A, 0xFF}), "000aff");
  EXPECT_EQ(hex(Bytes{}), "");
}

TEST(Hex, DecodesEvenRunsOfAsciiDigitsInEitherCase) {
  EXPECT_EQ(hex(std::string_view("0A1b")), (Bytes{0x0A, 0x1B}));
  EXPECT_EQ(hex(std::string_view("")), Bytes{});
  for (const char* bad : {"abc", "0a 1b", "0a:1b", "0x0a", "gg", " 0a", "0a ", "0-",
                          "\xEF\xBC\x90\xEF\xBC\x91"}) {  // full-width 0 and 1
    EXPECT_EQ(hex(std::string_view(bad)), std::nullopt) << bad;
  }
}

}  // namespace
}  // namespace notebook
