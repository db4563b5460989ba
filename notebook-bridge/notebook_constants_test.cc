/*
 * Pins down which names count as a notebook and which spellings of a UUID parse, with tables of
 * cases that print the failing entry.
 */
#include "notebook-bridge/notebook_constants.h"

#include <gtest/gtest.h>

namespace notebook {
namespace {

TEST(IsHuionNote, IsAPrefixTestOnTheLowerCasedName) {
  for (const char* name : {"Huion Note", "HUION NOTE X10", "huion notebook", "hUiOn NoTe ✓"}) {
    EXPECT_TRUE(isHuionNote(std::string(name))) << name;
  }
  // The prefix is compared byte by byte from the first character, so spaces count: "Huion  Note"
  // fails at index 6, a space where the prefix has "n".
  for (const char* name : {"Huion", "My Huion Note", " Huion Note", "Huion  Note", "",
                           "HU\xC4\xB0ON NOTE"}) {  // U+0130, which lower-cases to i + U+0307
    EXPECT_FALSE(isHuionNote(std::string(name))) << name;
  }
  EXPECT_FALSE(isHuionNote(std::nullopt));
}

TEST(Uuid, ParsesEitherCaseAndWritesUpperCase) {
  auto uuid = Uuid::parse("1b2c3d4e-5f60-4172-8394-a5b6c7d8e9f0");
  ASSERT_TRUE(uuid);
  EXPECT_EQ(uuid->text(), "1B2C3D4E-5F60-4172-8394-A5B6C7D8E9F0");
  // Only the dashed form with 32 hex digits passes.
  for (const char* bad :
       {"", "1b2c3d4e5f6041728394a5b6c7d8e9f0", "1b2c3d4e-5f60-4172-8394-a5b6c7d8e9f",
        "{1b2c3d4e-5f60-4172-8394-a5b6c7d8e9f0}", "1b2c3d4e-5f60-4172-8394_a5b6c7d8e9f0",
        "1b2c3d4e-5f60-4172-8394-a5b6c7d8e9fg"}) {
    EXPECT_EQ(Uuid::parse(bad), std::nullopt) << bad;
  }
  EXPECT_EQ(HUION_SERVICE.text(), "0000FFE0-0000-1000-8000-00805F9B34FB");
}

}  // namespace
}  // namespace notebook
