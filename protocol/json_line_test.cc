/*
 * Pins the exact bytes of toLineText, then those of the replies and events that Channel builds on
 * it or on JsonWriter. Expected texts are written out in full because key order and escapes are
 * part of the output form.
 */
#include "protocol/json_line.h"

#include <gtest/gtest.h>

#include "protocol/testing/recording_channel.h"

namespace nexil {
namespace {

TEST(JsonLine, SortsKeysByCharacterCodeAtEveryDepth) {
  // Capitals sort before small letters: "Z" (0x5A) comes before "a" (0x61), and "Id" before "b".
  Json value = {{"ok", true},
                {"b", {{"z", 1}, {"Z", 2}, {"a", {{"y", 0}, {"B", 0}}}}},
                {"Id", "x"},
                {"id", "y"}};
  EXPECT_EQ(toLineText(value),
            R"({"Id":"x","b":{"Z":2,"a":{"B":0,"y":0},"z":1},"id":"y","ok":true})");
}

TEST(JsonLine, EscapesSolidusAndControlsButNotNonAscii) {
  Json value = {{"s", "a/b\"c\\d\n\t\x01 é ü 日本 😀"}};
  EXPECT_EQ(toLineText(value), "{\"s\":\"a\\/b\\\"c\\\\d\\n\\t\\u0001 é ü 日本 😀\"}");
  EXPECT_EQ(toLineText(Json{{"k/ey", "/"}}), R"({"k\/ey":"\/"})");
}

TEST(JsonLine, WritesIntegersWithoutFractionAndNull) {
  EXPECT_EQ(
      toLineText(Json{{"n", 1}, {"m", -42}, {"f", 2.5}, {"z", nullptr}, {"a", Json::array()}}),
      R"({"a":[],"f":2.5,"m":-42,"n":1,"z":null})");
}

TEST(JsonLine, WritesInvalidUtf8AsReplacementCharacters) {
  // \xe9 opens a sequence that the space breaks off, and \xff and \xfe can never start one, so
  // three replacement characters result.
  EXPECT_EQ(toLineText(Json{{"s", std::string("Caf\xe9 \xff\xfe")}}),
            "{\"s\":\"Caf\xef\xbf\xbd \xef\xbf\xbd\xef\xbf\xbd\"}");
}

TEST(Channel, WritesExactReplyAndEventBytes) {
  RecordingChannel channel;
  channel.ok("7");
  channel.ok("", Json{{"pong", true}});
  channel.fail("7", "unknownCommand", "scan");
  channel.fail("x", "c", "m");
  channel.emit(Json{{"event", "ready"}, {"protocol", PROTOCOL_VERSION}});
  // beginReply leaves the outer object open after the "result" key. The caller writes exactly one
  // complete value there, and sendReply closes the outer object.
  auto reply = channel.beginReply("a/b");
  reply.beginObject().key("n").beginArray().number(1).endArray().endObject();
  channel.sendReply(std::move(reply));
  EXPECT_EQ(channel.take(),
            (std::vector<std::string>{
                R"({"id":"7","ok":true,"result":{}})",
                R"({"id":"","ok":true,"result":{"pong":true}})",
                R"({"error":{"code":"unknownCommand","message":"scan"},"id":"7","ok":false})",
                R"({"error":{"code":"c","message":"m"},"id":"x","ok":false})",
                R"({"event":"ready","protocol":1})",
                R"({"id":"a\/b","ok":true,"result":{"n":[1]}})",
            }));
}

// Every accepted request gets its reply, whatever bytes a message carries:
// a list title that is not UTF-8 in an error message, say.
TEST(Channel, NeverDropsALine) {
  RecordingChannel channel;
  channel.emit(Json{{"event", std::string("bad \xc3")}});
  // The id is repaired as well as the message, so a reply to an id with bad bytes does not carry
  // the same bytes back.
  channel.fail(std::string("\x80"), "readOnlyCalendar", std::string("Caf\xe9 list is read-only"));
  EXPECT_EQ(channel.take(),
            (std::vector<std::string>{
                "{\"event\":\"bad \xef\xbf\xbd\"}",
                "{\"error\":{\"code\":\"readOnlyCalendar\",\"message\":\"Caf\xef\xbf\xbd list is "
                "read-only\"},\"id\":\"\xef\xbf\xbd\",\"ok\":false}"}));
}

}  // namespace
}  // namespace nexil
