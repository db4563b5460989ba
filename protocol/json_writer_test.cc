/*
 * Holds JsonWriter to the bytes nlohmann produces, by building the same content both ways and
 * comparing text. The first test covers each kind of token and the ASCII escapes, the second
 * malformed UTF-8, and the third joining pre-encoded values while spilling.
 */
#include "protocol/json_writer.h"

#include <gtest/gtest.h>

namespace nexil {
namespace {

// The writer and toLineText must give the parent the same bytes.
TEST(JsonWriterTest, WritesWhatToLineTextWrites) {
  std::string everyAscii;
  // Begins with a NUL byte, which must be escaped like the other control characters and not end
  // the text.
  for (int c = 0; c < 0x80; ++c) everyAscii += static_cast<char>(c);
  JsonWriter writer;
  writer.beginObject()
      .key("a/b")
      .string(everyAscii)
      .key("empty")
      .beginArray()
      .endArray()
      .key("list")
      .beginArray()
      .number(int64_t{-42})
      .number(2.5)
      .number(1e300)
      .boolean(true)
      .boolean(false)
      .null()
      .beginObject()
      .endObject()
      .beginArray()
      .beginArray()
      .endArray()
      .endArray()
      .endArray()
      .key("nested")
      .value(Json{{"url", "https://example.org/x"}, {"n", 1.0}})
      .key("text")
      .string("Grüße, 東京 😀 \\ \"q\"")
      .endObject();
  // nlohmann sorts these keys itself, while the writer keeps the order of its calls, so the calls
  // above must already be in ascending order for the texts to match.
  Json same = {{"a/b", everyAscii},
               {"empty", Json::array()},
               {"list", {-42, 2.5, 1e300, true, false, nullptr, Json::object(), {Json::array()}}},
               {"nested", {{"url", "https://example.org/x"}, {"n", 1.0}}},
               {"text", "Grüße, 東京 😀 \\ \"q\""}};
  EXPECT_EQ(writer.text(), toLineText(same));
}

TEST(JsonWriterTest, InvalidUtf8BecomesReplacementCharactersAsNlohmannWritesThem) {
  for (std::string bad : {"\x80", "caf\xe9!", "\xe0\x80\x80", "\xed\xa0\x80", "\xf4\x90\x80\x80",
                          "\xf0\x9f\x98", "\xf0\x9f\x98x", "\xc0\xaf", "ok\xff\xfe", "\xe2\x82",
                          "a\xe2\x82\xac\xe2", "\xf8\x88\x80\x80\x80", "x/\xc3"}) {
    JsonWriter writer;
    writer.string(bad);
    std::string expected = Json(bad).dump(-1, ' ', false, Json::error_handler_t::replace);
    // dump leaves "/" bare, so the escape is added by hand. Inserting one is enough because no
    // case holds more than one slash.
    if (auto slash = expected.find('/'); slash != std::string::npos) expected.insert(slash, "\\");
    EXPECT_EQ(writer.text(), expected) << ::testing::PrintToString(bad);
    EXPECT_TRUE(Json::accept(writer.text()));
  }
}

// Values written elsewhere join an array as if written here, and a writer
// that spills hands them out as it goes.
TEST(JsonWriterTest, ValuesWrittenElsewhereJoinAnArray) {
  JsonWriter elsewhere;
  elsewhere.beginObject().key("n").number(1).endObject().string("two").number(3);
  std::vector<std::string> spilled;
  JsonWriter writer;
  // The limit of 8 is small enough for each non-empty block of values to trigger a spill.
  writer.spillEvery(8, [&](std::string_view piece) { spilled.emplace_back(piece); });
  writer.beginArray().values(elsewhere.text()).values("").number(4).values(elsewhere.text());
  writer.endArray();
  std::string all;
  for (const auto& piece : spilled) all += piece;
  // The closing bracket never spills, so the last piece has to be fetched from the writer itself.
  all += writer.text();
  EXPECT_EQ(all, R"([{"n":1},"two",3,4,{"n":1},"two",3])");
  // The block is 15 bytes. "[" and the first block make 16, which spills; ",4," and the second
  // make 18, which spills again. The empty block and the number 4 cause no spill of their own.
  EXPECT_EQ(spilled.size(), 2U);

  JsonWriter empty;
  empty.beginArray().values("").endArray();
  EXPECT_EQ(empty.text(), "[]");
}

}  // namespace
}  // namespace nexil
