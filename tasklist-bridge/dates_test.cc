/*
 * Fixes the JSON forms of timestamps and date components at their edges, and which names count as
 * time zones. Timestamps are tested in each direction against known millisecond counts, and
 * components against whole records, so a field that should have been dropped shows up as a
 * difference.
 */
#include "tasklist-bridge/dates.h"

#include <gtest/gtest.h>

#include "tasklist-bridge/time_zones.h"

namespace tasklist {
namespace {

using std::chrono::milliseconds;

// Lets a test pass a literal where parseISO wants a pointer; the temporary Json lives until the
// call is over.
std::optional<Timestamp> parse(const Json& value) {
  return parseISO(&value);
}

TEST(Iso, WritesUtcWithThreeFractionalDigits) {
  EXPECT_EQ(iso(std::nullopt), Json(nullptr));
  EXPECT_EQ(iso(Timestamp(milliseconds(0))), "1970-01-01T00:00:00.000Z");
  EXPECT_EQ(iso(Timestamp(milliseconds(1738314300250))), "2025-01-31T09:05:00.250Z");
  // Rounding toward zero would put this instant on the wrong day.
  EXPECT_EQ(iso(Timestamp(milliseconds(-1))), "1969-12-31T23:59:59.999Z");
  EXPECT_EQ(iso(Timestamp(milliseconds(-62135596800000))), "0001-01-01T00:00:00.000Z");
  // The last millisecond that fits a four-digit year; the next one takes the separate path for
  // longer years.
  EXPECT_EQ(iso(Timestamp(milliseconds(253402300799999))), "9999-12-31T23:59:59.999Z");
  EXPECT_EQ(iso(Timestamp(milliseconds(253402300800000))), "10000-01-01T00:00:00.000Z");
}

TEST(ParseIso, AcceptsRfc3339WithOrWithoutAFractionAndWithOffsets) {
  // This is 2025-01-31T09:05:00Z, and each text below names it: 11:05 less two hours, 04:35 plus
  // four and a half, and a fraction too fine to count.
  const Timestamp expected(milliseconds(1738314300000));
  for (const char* text :
       {"2025-01-31T09:05:00Z", "2025-01-31T09:05:00.000Z", "2025-01-31T09:05:00.0001Z",
        "2025-01-31T11:05:00+02:00", "2025-01-31T04:35:00-04:30", "2025-01-31t09:05:00z"}) {
    EXPECT_EQ(parse(text), expected) << text;
  }
  EXPECT_EQ(parse("2025-01-31T09:05:00.25Z"), expected + milliseconds(250));
  // The fraction is cut, not rounded up to the next second.
  EXPECT_EQ(parse("2025-01-31T09:05:00.999999Z"), expected + milliseconds(999));
}

TEST(ParseIso, RefusesEverythingElse) {
  // After the values that are not strings, the texts fail in turn for having no time, no seconds,
  // no offset, a space for the "T", a day February lacks, hour 24, a dot without digits, an offset
  // without its colon, a space at the end, and no content.
  for (const Json& value :
       {Json(1738314300000), Json(nullptr), Json(true), Json::object(), Json("2025-01-31"),
        Json("2025-01-31T09:05Z"), Json("2025-01-31T09:05:00"), Json("2025-01-31 09:05:00Z"),
        Json("2025-02-30T09:05:00Z"), Json("2025-01-31T24:00:00Z"), Json("2025-01-31T09:05:00.Z"),
        Json("2025-01-31T09:05:00+0200"), Json("2025-01-31T09:05:00Z "), Json("")}) {
    EXPECT_EQ(parse(value), std::nullopt) << value;
  }
  EXPECT_EQ(parseISO(nullptr), std::nullopt);
}

TEST(EncodeComponents, WritesOnlyTheFieldsThatAreSet) {
  EXPECT_EQ(encodeComponents(std::nullopt), "null");
  // Parsing the text back keeps the order of the keys out of the comparison.
  EXPECT_EQ(Json::parse(encodeComponents(DateComponents{.year = 2025, .month = 3, .day = 9})),
            (Json{{"hasTime", false}, {"y", 2025}, {"m", 3}, {"d", 9}}));
  EXPECT_EQ(Json::parse(encodeComponents(DateComponents{.year = 2025, .minute = 30})),
            (Json{{"hasTime", false}, {"y", 2025}, {"mm", 30}}));
  // Hour 0 is an hour that is set, so midnight has "hasTime" true.
  EXPECT_EQ(Json::parse(encodeComponents(DateComponents{
                .day = 1, .hour = 0, .minute = 5, .second = 7, .timeZone = "Europe/Berlin"})),
            (Json{{"hasTime", true},
                  {"d", 1},
                  {"hh", 0},
                  {"mm", 5},
                  {"ss", 7},
                  {"timeZone", "Europe/Berlin"}}));
}

TEST(DecodeComponents, ReadsWhatItCanAndDropsTheRest) {
  struct Case {
    const char* json;
    std::optional<DateComponents> expected;
  };
  // A field of the wrong type is dropped without harming the others, and month 13 stays because
  // ranges are not checked here. In the row with "hasTime":"yes", the flag is no boolean, so the
  // "hh" key makes it a time although it is null; hour and minute become 0 and the second stays 4.
  for (const Case& c : std::vector<Case>{
           {"null", std::nullopt},
           {"[1]", std::nullopt},
           {R"("2025-01-01")", std::nullopt},
           {"{}", DateComponents{}},
           {R"({"y":2025,"m":13,"d":1.0})", DateComponents{.year = 2025, .month = 13, .day = 1}},
           {R"({"y":"2025","m":2.5,"d":true})", DateComponents{}},
           {R"({"hh":9})", DateComponents{.hour = 9, .minute = 0, .second = 0}},
           {R"({"hasTime":true})", DateComponents{.hour = 0, .minute = 0, .second = 0}},
           {R"({"hasTime":false,"hh":9,"mm":5})", DateComponents{}},
           {R"({"hasTime":"yes","hh":null,"mm":"x","ss":4})",
            DateComponents{.hour = 0, .minute = 0, .second = 4}},
           {R"({"hasTime":false,"mm":30,"y":2025})", DateComponents{.year = 2025}},
           {R"({"timeZone":"Europe/Berlin"})", DateComponents{.timeZone = "Europe/Berlin"}},
           {R"({"timeZone":"UTC"})", DateComponents{.timeZone = "UTC"}},
           {R"({"timeZone":"../../etc/passwd"})", DateComponents{}},
           {R"({"timeZone":"/etc/passwd"})", DateComponents{}},
           {R"({"timeZone":"Mars/Olympus"})", DateComponents{}},
           {R"({"timeZone":5})", DateComponents{}},
       }) {
    Json value = Json::parse(c.json);
    EXPECT_EQ(decodeComponents(&value), c.expected) << c.json;
  }
  EXPECT_EQ(decodeComponents(nullptr), std::nullopt);
}

TEST(TimeZones, KnowsZonesAndLinksOfTheSystemDatabase) {
  for (const char* zone :
       {"Europe/Berlin", "America/Argentina/Buenos_Aires", "UTC", "Etc/GMT+5", "US/Pacific"}) {
    EXPECT_TRUE(isKnownTimeZone(zone)) << zone;
  }
  // Some of these would lead to a real zone if taken as file paths, such as
  // "Europe/../Europe/Berlin"; the name itself must match, in upper and lower case too.
  for (const char* zone : {"", "Europe", "europe/berlin", "Europe/../Europe/Berlin", "zone.tab",
                           "posixrules/../UTC"}) {
    EXPECT_FALSE(isKnownTimeZone(zone)) << zone;
  }
}

}  // namespace
}  // namespace tasklist
