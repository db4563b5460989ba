/*
 * Checks how applyFields treats each key and how lastModifiedMatches compares. The fixture fills
 * in every field that applyFields can change, so a field left alone can be told from one that was
 * cleared. Each call to apply starts from a new copy of that reminder, so no case sees the changes
 * of the one before.
 */
#include "tasklist-bridge/apply_fields.h"

#include "tasklist-bridge/reminder_encoding.h"
#include "tasklist-bridge/testing/tasklist_test_fixture.h"

namespace tasklist {
namespace {

class ApplyFieldsTest : public TasklistTest {
 protected:
  Reminder reminder() {
    Reminder r;
    r.id = "r";
    r.calendarId = "home";
    r.title = "Old title";
    r.notes = "Old notes";
    r.url = "https://example.org/old";
    r.priority = 3;
    r.dueDate = DateComponents{.year = 2025, .month = 1, .day = 1};
    r.startDate = DateComponents{.year = 2024, .month = 12, .day = 1};
    r.isCompleted = true;
    r.completionDate = at("2025-01-05T00:00:00Z");
    return r;
  }
  // Returns the reminder even when applyFields fails, so a test can look at what was written
  // before the error. An unexpected status is reported with its JSON but does not stop the test.
  Reminder apply(const char* fields, Status::Code expected = Status::Code::ok) {
    Reminder r = reminder();
    EXPECT_EQ(applyFields(Json::parse(fields), r, store).code(), expected) << fields;
    return r;
  }
};

TEST_F(ApplyFieldsTest, AnAbsentKeyChangesNothing) {
  Reminder r = apply("{}");
  Reminder before = reminder();
  EXPECT_EQ(encodeReminder(r), encodeReminder(before));
}

TEST_F(ApplyFieldsTest, EachKeyByItsValue) {
  EXPECT_EQ(apply(R"({"title":"New"})").title, "New");
  // Null leaves a title as it was, whereas it clears the notes below.
  EXPECT_EQ(apply(R"({"title":null})").title, "Old title");
  EXPECT_EQ(apply(R"({"title":5})").title, "Old title");
  EXPECT_EQ(apply(R"({"notes":"N"})").notes, "N");
  EXPECT_EQ(apply(R"({"notes":null})").notes, std::nullopt);
  EXPECT_EQ(apply(R"({"url":"https://example.org/x?y=1%20"})").url, "https://example.org/x?y=1%20");
  // The last three are strings that isUrl refuses: one holds spaces, one is empty, and one has a
  // "%" without two hex digits.
  for (const char* cleared : {R"({"url":null})", R"({"url":5})", R"({"url":"not a url"})",
                              R"({"url":""})", R"({"url":"http://x/%zz"})"}) {
    EXPECT_EQ(apply(cleared).url, std::nullopt) << cleared;
  }
  // applyFields sets no upper limit on a priority, and 1.0 counts as a whole number.
  EXPECT_EQ(apply(R"({"priority":12})").priority, 12);
  EXPECT_EQ(apply(R"({"priority":1.0})").priority, 1);
  for (const char* zero : {R"({"priority":"5"})", R"({"priority":2.5})", R"({"priority":null})"}) {
    EXPECT_EQ(apply(zero).priority, 0) << zero;
  }
  EXPECT_EQ(apply(R"({"dueDate":null})").dueDate, std::nullopt);
  // The new record replaces the old one whole, so the month and day of the old date are gone. The
  // "hh" key alone makes it a time, with the minute and second filled in as 0.
  EXPECT_EQ(apply(R"({"dueDate":{"y":2026,"hh":9}})").dueDate,
            (DateComponents{.year = 2026, .hour = 9, .minute = 0, .second = 0}));
  EXPECT_EQ(apply(R"({"startDate":"tomorrow"})").startDate, std::nullopt);
}

TEST_F(ApplyFieldsTest, CompletionFollowsIsCompleted) {
  Reminder r = apply(R"({"isCompleted":true,"completionDate":"2025-02-02T02:02:02Z"})");
  EXPECT_TRUE(r.isCompleted);
  EXPECT_EQ(r.completionDate, at("2025-02-02T02:02:02Z"));
  // Without a readable date the bridge writes none and leaves it to the store.
  r = apply(R"({"isCompleted":true,"completionDate":"yesterday"})");
  // This is the date that reminder() set, neither replaced nor cleared.
  EXPECT_EQ(r.completionDate, at("2025-01-05T00:00:00Z"));
  // Anything but the boolean true reopens the reminder, the string "true" included, and a date
  // sent along is dropped.
  for (const char* open : {R"({"isCompleted":false,"completionDate":"2025-02-02T02:02:02Z"})",
                           R"({"isCompleted":null})", R"({"isCompleted":"true"})"}) {
    r = apply(open);
    EXPECT_FALSE(r.isCompleted) << open;
    EXPECT_EQ(r.completionDate, std::nullopt) << open;
  }
  EXPECT_EQ(apply(R"({"completionDate":"2025-02-02T02:02:02Z"})").completionDate,
            at("2025-01-05T00:00:00Z"));
}

TEST_F(ApplyFieldsTest, CalendarIdComesLastAndCanFail) {
  EXPECT_EQ(apply(R"({"calendarId":null})").calendarId, "home");
  EXPECT_EQ(apply(R"({"calendarId":7})").calendarId, "home");
  store.addList({.id = "work", .title = "Work"});
  EXPECT_EQ(apply(R"({"calendarId":"work"})").calendarId, "work");
  // The title is written before the list is looked up, while calendarId is assigned only after
  // both list checks have passed, so the one changes and the other stays.
  Reminder r =
      apply(R"({"title":"Kept in memory","calendarId":"nowhere"})", Status::Code::notFound);
  EXPECT_EQ(r.title, "Kept in memory");
  EXPECT_EQ(r.calendarId, "home");
  EXPECT_EQ(apply(R"({"calendarId":"shared"})", Status::Code::readOnly).calendarId, "home");
}

TEST_F(ApplyFieldsTest, LastModifiedMatchesOnlyTheExactText) {
  Reminder r = reminder();
  r.lastModified = at("2025-02-01T08:00:00.120Z");
  auto matches = [&](const char* expected) {
    Json value = Json::parse(expected);
    return lastModifiedMatches(r, &value);
  };
  EXPECT_TRUE(lastModifiedMatches(r, nullptr));
  EXPECT_TRUE(matches("null"));
  EXPECT_TRUE(matches("12"));
  EXPECT_TRUE(matches(R"("2025-02-01T08:00:00.120Z")"));
  // The first two name the same instant as the stamp and are still refused, because the texts
  // differ.
  for (const char* stale : {R"("2025-02-01T08:00:00.12Z")", R"("2025-02-01T09:00:00.120+01:00")",
                            R"("")", R"("2025-02-01T08:00:00.121Z")"}) {
    EXPECT_FALSE(matches(stale)) << stale;
  }
  r.lastModified.reset();
  EXPECT_TRUE(matches(R"("anything")"));
}

}  // namespace
}  // namespace tasklist
