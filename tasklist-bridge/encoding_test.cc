/*
 * Pins the JSON that the encoders write for reminders, lists, recurrence rules and alarms. Most
 * checks parse both the output and the expected text, so they compare keys and values but not
 * layout. A few compare the raw text, because a caller reads each reply as a line whose form
 * matters too. Several tests change one object step by step, so a later check also depends on the
 * fields set before it.
 */
#include <gtest/gtest.h>

#include "protocol/json_line.h"
#include "tasklist-bridge/recurrence_encoding.h"
#include "tasklist-bridge/reminder_encoding.h"
#include "tasklist-bridge/testing/timestamps.h"

namespace tasklist {
namespace {

TEST(EncodeReminder, AlwaysCarriesAllSeventeenKeys) {
  Reminder bare;
  bare.id = "r1";
  // An unset optional is written as null and an empty list as [], never left out. A missing or an
  // extra key makes the parsed objects differ.
  EXPECT_EQ(Json::parse(encodeReminder(bare)), Json::parse(R"({
    "id":"r1","externalId":null,"calendarId":null,"title":"","notes":null,"url":null,
    "isCompleted":false,"completionDate":null,"priority":0,"creationDate":null,
    "lastModified":null,"dueDate":null,"startDate":null,"hasAlarms":false,
    "recurrence":null,"recurrenceRuleCount":0,"alarms":[]})"));

  Reminder full = bare;
  full.externalId = "uid-1";
  full.calendarId = "home";
  full.title = "Buy milk";
  full.notes = "2 litres";
  full.url = "https://example.org/a";
  full.isCompleted = true;
  // Times are written with three decimals of a second whether or not there is a fraction: this one
  // gains ".000", while lastModified below keeps its ".678".
  full.completionDate = at("2025-01-02T03:04:05Z");
  full.priority = 5;
  full.creationDate = at("2025-01-01T00:00:00Z");
  full.lastModified = at("2025-01-02T03:04:05.678Z");
  // With no hour set the encoded date has hasTime false and carries only y, m and d.
  full.dueDate = DateComponents{.year = 2025, .month = 1, .day = 3};
  full.hasAlarms = true;  // the store's flag, even with no alarm listed
  // Two rules, but "recurrence" holds just the first (daily, with the default interval 1);
  // recurrenceRuleCount of 2 is how a reader learns there are more.
  full.recurrenceRules = {{.frequency = Frequency::daily}, {.frequency = Frequency::weekly}};
  EXPECT_EQ(Json::parse(encodeReminder(full)), Json::parse(R"({
    "id":"r1","externalId":"uid-1","calendarId":"home","title":"Buy milk","notes":"2 litres",
    "url":"https://example.org/a","isCompleted":true,"completionDate":"2025-01-02T03:04:05.000Z",
    "priority":5,"creationDate":"2025-01-01T00:00:00.000Z",
    "lastModified":"2025-01-02T03:04:05.678Z","dueDate":{"hasTime":false,"y":2025,"m":1,"d":3},
    "startDate":null,"hasAlarms":true,
    "recurrence":{"frequency":"daily","interval":1,"firstDayOfTheWeek":0},
    "recurrenceRuleCount":2,"alarms":[]})"));

  // Written as text, in the exact form of an output line: every key of every
  // nested object in order.
  full.alarms = std::vector<Alarm>{
      {.relativeOffset = -900},
      {.absoluteDate = at("2025-01-01T08:00:00Z"),
       .proximity = Proximity::enter,
       .location = StructuredLocation{.title = "Office/1", .radius = 150.5, .geo = {{52.0, 1.5}}}}};
  // A time and a zone this time, so that the keys a date alone leaves out are in the text as well.
  full.startDate = DateComponents{
      .year = 2025, .month = 1, .day = 2, .hour = 9, .minute = 0, .second = 0, .timeZone = "UTC"};
  full.recurrenceRules = {{.frequency = Frequency::monthly,
                           .daysOfTheWeek = std::vector<RecurrenceDay>{{6, -1}},
                           .daysOfTheMonth = std::vector<int64_t>{1},
                           .monthsOfTheYear = std::vector<int64_t>{12},
                           .weeksOfTheYear = std::vector<int64_t>{-1},
                           .daysOfTheYear = std::vector<int64_t>{100},
                           .setPositions = std::vector<int64_t>{-1},
                           .end = RecurrenceEnd{.occurrenceCount = 10}}};
  // Parsing discards the layout and toLineText writes it anew, so equality pins key order,
  // spacing, escapes and number format. It says nothing about whether the values are right; the
  // parsed comparisons do that.
  const std::string text = encodeReminder(full);
  EXPECT_EQ(text, nexil::toLineText(Json::parse(text)));
}

TEST(EncodeReminder, TextThatIsNotUtf8FromAFileStillGivesAReply) {
  Reminder latin1;
  // 0xE9 is an e with an acute accent in Latin-1, but in UTF-8 it opens a three-byte sequence that
  // never follows here. It must come out as the replacement character.
  latin1.title = "Caf\xe9";
  EXPECT_EQ(Json::parse(encodeReminder(latin1))["title"], "Caf\uFFFD");
  // The id holds the bad byte too: left as it is, it would make Json::parse throw, although only
  // the title is compared.
  ReminderList folder{.id = "caf\xe9", .title = "Caf\xe9"};
  EXPECT_EQ(Json::parse(encodeCalendar(folder))["title"], "Caf\uFFFD");
}

TEST(EncodeCalendar, NamesSourcesAndColours) {
  ReminderList list{.id = "l1", .title = "Work"};
  // Without a source its id and title are null, but its type is still a string, "unknown".
  EXPECT_EQ(Json::parse(encodeCalendar(list)),
            Json::parse(R"({"id":"l1","title":"Work","color":null,
    "sourceId":null,"sourceTitle":null,"sourceType":"unknown",
    "allowsContentModifications":true,"isImmutable":false})"));
  list.color = std::vector<double>{0.5, 0.25, 1.0, 1.0};
  list.source = Source{SourceType::calDAV, "src", "Server"};
  list.allowsContentModifications = false;
  list.isImmutable = true;
  EXPECT_EQ(Json::parse(encodeCalendar(list)),
            Json::parse(R"({"id":"l1","title":"Work","color":"#8040FF",
    "sourceId":"src","sourceTitle":"Server","sourceType":"calDAV",
    "allowsContentModifications":false,"isImmutable":true})"));
  // Here too the raw text must equal its own rewriting, which the parsed comparisons above cannot
  // show.
  EXPECT_EQ(encodeCalendar(list), nexil::toLineText(Json::parse(encodeCalendar(list))));

  // Indexed by the numeric value of SourceType, so reordering the enumerators breaks this test.
  // The loop can write through list.source because it was set above.
  const char* names[] = {"local",      "exchange", "calDAV", "mobileMe",
                         "subscribed", "birthday", "unknown"};
  for (int type = 0; type <= 6; ++type) {
    list.source->type = static_cast<SourceType>(type);
    EXPECT_EQ(Json::parse(encodeCalendar(list))["sourceType"], names[type]);
  }
}

TEST(HexColor, TakesTheFirstThreeComponentsRounded) {
  using Components = std::optional<std::vector<double>>;
  // Each component is scaled to 255 and rounded: 0.5 gives 127.5, so 128 or 80 in hex; 0.25 gives
  // 63.75, so 64 or 40. The fourth component is ignored.
  EXPECT_EQ(hexColor(Components{{0.5, 0.25, 1.0, 1.0}}), "#8040FF");
  EXPECT_EQ(hexColor(Components{{0.0, 1.0, 127.5 / 255, 0.2}}), "#00FF80");
  EXPECT_EQ(hexColor(Components{{0.25, 0.75, 0.125, 0.5, 1.0}}), "#40BF20");  // CMYK as if RGB
  EXPECT_EQ(hexColor(Components{{0.5, 1.0}}), std::nullopt);                  // grey and alpha
  EXPECT_EQ(hexColor(std::nullopt), std::nullopt);
  // Out-of-range components are clamped: 1.5 becomes FF and -0.2 becomes 00.
  EXPECT_EQ(hexColor(Components{{1.5, -0.2, 0.0}}), "#FF0000");
  // NaN compares false with both bounds, so clamping alone would not catch it; the whole colour is
  // dropped instead.
  EXPECT_EQ(hexColor(Components{{NAN, 0, 0}}), std::nullopt);
}

TEST(EncodeRecurrence, WritesTheListsTheRuleHasAndItsEnd) {
  // Lists the rule does not have are left out altogether, unlike the null keys of a reminder.
  RecurrenceRule weekly{.frequency = Frequency::weekly,
                        .interval = 2,
                        .daysOfTheWeek = std::vector<RecurrenceDay>{{2, 0}, {4, 0}}};
  EXPECT_EQ(Json::parse(encodeRecurrence(weekly)),
            Json::parse(R"({"frequency":"weekly","interval":2,
    "daysOfTheWeek":[{"day":2,"weekNumber":0},{"day":4,"weekNumber":0}],"firstDayOfTheWeek":0})"));

  // The empty daysOfTheMonth is present, so it is written as [] rather than omitted. The others
  // keep the order given: [12,1] is not sorted.
  RecurrenceRule monthly{.frequency = Frequency::monthly,
                         .daysOfTheWeek = std::vector<RecurrenceDay>{{6, -1}},
                         .daysOfTheMonth = std::vector<int64_t>{},
                         .monthsOfTheYear = std::vector<int64_t>{12, 1},
                         .weeksOfTheYear = std::vector<int64_t>{-1},
                         .daysOfTheYear = std::vector<int64_t>{100},
                         .setPositions = std::vector<int64_t>{-1, 1},
                         .firstDayOfTheWeek = 2,
                         .end = RecurrenceEnd{.occurrenceCount = 10}};
  EXPECT_EQ(Json::parse(encodeRecurrence(monthly)),
            Json::parse(R"({"frequency":"monthly","interval":1,
    "daysOfTheWeek":[{"day":6,"weekNumber":-1}],"daysOfTheMonth":[],"monthsOfTheYear":[12,1],
    "weeksOfTheYear":[-1],"daysOfTheYear":[100],"setPositions":[-1,1],"firstDayOfTheWeek":2,
    "end":{"occurrenceCount":10}})"));

  struct EndCase {
    std::optional<RecurrenceEnd> end;
    Json expected;  // null: no "end" key
  };
  // An end date wins over a count when both are set, so the count of 3 does not appear. A count of
  // zero or less is no end at all, the same as having none.
  for (const EndCase& c : std::vector<EndCase>{
           {RecurrenceEnd{.endDate = at("2025-06-01T00:00:00Z"), .occurrenceCount = 3},
            {{"endDate", "2025-06-01T00:00:00.000Z"}}},
           {RecurrenceEnd{.occurrenceCount = 0}, nullptr},
           {RecurrenceEnd{.occurrenceCount = -2}, nullptr},
           {std::nullopt, nullptr},
       }) {
    Json encoded = Json::parse(encodeRecurrence({.frequency = Frequency::yearly, .end = c.end}));
    // A missing key is turned into null, so that one comparison serves both kinds of case.
    EXPECT_EQ(encoded.contains("end") ? encoded["end"] : Json(nullptr), c.expected);
  }
  EXPECT_EQ(frequencyName(Frequency::yearly), "yearly");
  EXPECT_EQ(frequencyName(Frequency::other), "unknown");
  // A number that matches no enumerator gets the same name as Frequency::other.
  EXPECT_EQ(frequencyName(static_cast<Frequency>(-1)), "unknown");
}

TEST(EncodeAlarm, AlwaysCarriesFourKeys) {
  // Compared as raw text, because parsed numbers are equal whether written -900 or -900.0; this
  // pins the form without a fraction, and the key order.
  EXPECT_EQ(encodeAlarm({.relativeOffset = -900}),
            R"({"absoluteDate":null,"location":null,"proximity":"none","relativeOffset":-900})");
  // A date and an offset may both be set; neither hides the other.
  EXPECT_EQ(Json::parse(encodeAlarm({.absoluteDate = at("2025-01-01T08:00:00Z"),
                                     .relativeOffset = 1.5,
                                     .proximity = Proximity::leave})),
            Json::parse(R"({"absoluteDate":"2025-01-01T08:00:00.000Z","relativeOffset":1.5,
              "proximity":"leave","location":null})"));
  // The coordinate is not nested: it becomes latitude and longitude beside the title and radius.
  Alarm located{.proximity = Proximity::enter,
                .location = StructuredLocation{
                    .title = "Office", .radius = 150.5, .geo = GeoCoordinate{52.52, 13.405}}};
  EXPECT_EQ(
      Json::parse(encodeAlarm(located))["location"],
      Json::parse(R"({"title":"Office","radius":150.5,"latitude":52.52,"longitude":13.405})"));
  EXPECT_EQ(Json::parse(encodeAlarm(located))["proximity"], "enter");
  // With no coordinate those two keys are left out instead of being null, while an unset title is
  // still written as "".
  located.location = StructuredLocation{.radius = 100};
  // No enumerator has the value 9, and such a value falls back to "none".
  located.proximity = static_cast<Proximity>(9);
  EXPECT_EQ(Json::parse(encodeAlarm(located))["location"],
            Json::parse(R"({"title":"","radius":100})"));
  EXPECT_EQ(Json::parse(encodeAlarm(located))["proximity"], "none");
}

}  // namespace
}  // namespace tasklist
