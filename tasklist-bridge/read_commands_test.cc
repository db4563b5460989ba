/*
 * Sends the read commands through the fixture and checks the JSON replies, and in places how often
 * the store was refreshed or asked to fetch. The listReminders cases go through a helper that
 * reduces a reply to its ids, in order, and the truncated flag, so that filters, limits and the
 * choice of lists compare as plain values.
 */
#include "tasklist-bridge/reminder_encoding.h"
#include "tasklist-bridge/testing/tasklist_test_fixture.h"

namespace tasklist {
namespace {

class ReadCommandsTest : public TasklistTest {
 protected:
  // The ids a listReminders answer holds, and whether it was truncated.
  std::pair<std::vector<std::string>, bool> list(Json params = Json::object()) {
    Json reply = send("listReminders", std::move(params));
    std::vector<std::string> ids;
    for (const auto& r : reply["result"]["reminders"]) ids.push_back(r["id"]);
    return {ids, reply["result"]["truncated"]};
  }
  using Ids = std::vector<std::string>;
};

TEST_F(ReadCommandsTest, ListCalendarsEncodesEveryListInOrder) {
  Json reply = send("listCalendars");
  // Asserted rather than expected, because the next check indexes the second element.
  ASSERT_EQ(reply["result"]["calendars"].size(), 2u);
  EXPECT_EQ(reply["result"]["calendars"][1], Json::parse(encodeCalendar(store.lists()[1])));
  // One command must cause exactly one refresh of the store.
  EXPECT_EQ(store.refreshes(), 1);
}

TEST_F(ReadCommandsTest, CompletedRemindersAreFilteredByDate) {
  add("open");
  auto& done = add("doneOnTime");
  done.isCompleted = true;
  done.completionDate = at("2025-01-10T00:00:00.000Z");
  auto& early = add("doneEarly");
  early.isCompleted = true;
  // One millisecond before the completion time of doneOnTime, so a bound at midnight separates the
  // two.
  early.completionDate = at("2025-01-09T23:59:59.999Z");
  auto& undated = add("doneUndated");
  undated.isCompleted = true;

  EXPECT_EQ(list().first, (Ids{"open", "doneOnTime", "doneEarly", "doneUndated"}));
  // With completed reminders excluded, even a very early completedSince brings none of them back.
  EXPECT_EQ(list({{"includeCompleted", false}, {"completedSince", "2000-01-01T00:00:00Z"}}).first,
            Ids{"open"});
  // The bound equals the completion time of doneOnTime, which shows that it is inclusive; the
  // undated one stays too.
  EXPECT_EQ(list({{"completedSince", "2025-01-10T00:00:00Z"}}).first,
            (Ids{"open", "doneOnTime", "doneUndated"}));
  // Moving the bound one millisecond later drops doneOnTime as well.
  EXPECT_EQ(list({{"completedSince", "2025-01-10T00:00:00.001Z"}}).first,
            (Ids{"open", "doneUndated"}));
  // Unreadable or mistyped parameters count as absent.
  EXPECT_EQ(list({{"completedSince", 1736467200000}, {"includeCompleted", "false"}}).first.size(),
            4u);
}

TEST_F(ReadCommandsTest, LimitCapsTheCount) {
  for (int i = 0; i < 3; ++i) add("r" + std::to_string(i));
  struct Case {
    Json limit;
    size_t count;
    bool truncated;
  };
  // Three reminders exist, so a limit of 3 is exactly enough and not truncated. A negative limit
  // acts as 0, the string and the fraction fall back to the default, and 1.0 counts as the whole
  // number 1.
  for (const Case& c : std::vector<Case>{{3, 3, false},
                                         {2, 2, true},
                                         {0, 0, true},
                                         {-4, 0, true},
                                         {"1", 3, false},
                                         {1.5, 3, false},
                                         {1.0, 1, true}}) {
    auto [ids, truncated] = list({{"limit", c.limit}});
    EXPECT_EQ(ids.size(), c.count) << c.limit;
    EXPECT_EQ(truncated, c.truncated) << c.limit;
  }
  // The chosen list holds no reminders, so nothing is cut off and truncated stays false even at
  // limit 0.
  EXPECT_EQ(list({{"limit", 0}, {"calendarIds", {"shared"}}}), std::make_pair(Ids{}, false));
}

TEST_F(ReadCommandsTest, TheDefaultLimitIsFiveThousand) {
  // One more than the default limit, the smallest number that makes the reply truncated.
  for (int i = 0; i < 5001; ++i) add("r" + std::to_string(i));
  auto [ids, truncated] = list();
  EXPECT_EQ(ids.size(), 5000u);
  EXPECT_EQ(ids.back(), "r4999");
  EXPECT_TRUE(truncated);
}

TEST_F(ReadCommandsTest, CalendarIdsChooseTheLists) {
  add("a", "home");
  add("b", "shared");
  // The unknown id is ignored as long as another one is known.
  EXPECT_EQ(list({{"calendarIds", {"shared", "gone"}}}).first, Ids{"b"});
  EXPECT_EQ(list({{"calendarIds", {"home", 7}}}).first, (Ids{"a", "b"}));  // a number: all lists
  EXPECT_EQ(list({{"calendarIds", "home"}}).first, (Ids{"a", "b"}));
  // Remembered so that the two requests below can be shown to answer without asking the store for
  // reminders.
  int fetches = store.fetches();
  EXPECT_EQ(list({{"calendarIds", Json::array()}}), std::make_pair(Ids{}, false));
  EXPECT_EQ(list({{"calendarIds", {"gone"}}}), std::make_pair(Ids{}, false));
  EXPECT_EQ(store.fetches(), fetches);  // nothing fetched
}

TEST_F(ReadCommandsTest, GetReminder) {
  auto& r = add("known");
  EXPECT_EQ(send("getReminder", {{"id", "known"}}),
            ok({{"reminder", Json::parse(encodeReminder(r))}}));
  EXPECT_EQ(send("getReminder", {{"id", "missing"}}),
            error("notFound", "no reminder with id missing"));
  // A missing, a numeric and a null id all get the same error.
  for (const Json& params : {Json::object(), Json{{"id", 7}}, Json{{"id", nullptr}}}) {
    EXPECT_EQ(send("getReminder", params), error("invalidParams", "id is required"));
  }
}

}  // namespace
}  // namespace tasklist
