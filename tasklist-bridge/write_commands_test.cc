/*
 * Sends create, update and delete requests through the bridge and compares the parsed replies,
 * mostly as whole objects, so a changed code or message fails a test. The store is then read
 * directly to see what was or was not written. Refusals that depend on data are set up with
 * reminders in the writable home list, the read-only shared list or a list that does not exist;
 * failures of the store itself are injected with failSavesWith and failRemovalsWith. An injected
 * status stays in force until another replaces it, so the order of steps within a test matters.
 */
#include "tasklist-bridge/reminder_encoding.h"
#include "tasklist-bridge/testing/tasklist_test_fixture.h"

namespace tasklist {
namespace {

const std::string STAMP = "2025-02-01T08:00:00.123Z";  // what add() stamps as lastModified

class WriteCommandsTest : public TasklistTest {
 protected:
  // The rules are set through the reference add() returns and not by a save, so lastModified stays
  // at STAMP.
  Reminder& recurring(std::string id, std::string list = "home") {
    auto& r = add(std::move(id), std::move(list));
    r.recurrenceRules = std::vector<RecurrenceRule>{{.frequency = Frequency::weekly}};
    return r;
  }
  // What the store holds, encoded for comparison with a reply. The id must be in the store.
  Json stored(const std::string& id) { return Json::parse(encodeReminder(*store.reminder(id))); }
};

TEST_F(WriteCommandsTest, CreateSavesIntoTheList) {
  // isCompleted comes without a date, so the completion date expected below is the store's clock
  // as SetUp set it.
  Json reply = send("createReminder", {{"calendarId", "home"},
                                       {"fields", {{"title", "Milk"}, {"isCompleted", true}}}});
  ASSERT_EQ(reply["ok"], true) << reply;
  Json reminder = reply["result"]["reminder"];
  EXPECT_EQ(reminder["title"], "Milk");
  EXPECT_EQ(reminder["calendarId"], "home");
  EXPECT_EQ(reminder["completionDate"], "2025-03-01T10:00:00.000Z");  // set by the store
  EXPECT_EQ(reminder, stored(reminder["id"]));

  store.addList({.id = "work", .title = "Work"});
  // The list named in the fields overrules the one beside them.
  reply = send("createReminder", {{"calendarId", "home"}, {"fields", {{"calendarId", "work"}}}});
  EXPECT_EQ(reply["result"]["reminder"]["calendarId"], "work");
}

TEST_F(WriteCommandsTest, CreateRefusals) {
  // Both members missing, fields missing, an id that is no string, and fields that are no object
  // share one message.
  for (const Json& params : {Json::object(), Json{{"calendarId", "home"}},
                             Json{{"calendarId", 1}, {"fields", Json::object()}},
                             Json{{"calendarId", "home"}, {"fields", "x"}}}) {
    EXPECT_EQ(send("createReminder", params),
              error("invalidParams", "calendarId and fields are required"));
  }
  EXPECT_EQ(send("createReminder", {{"calendarId", "gone"}, {"fields", Json::object()}}),
            error("notFound", "no list with id gone"));
  EXPECT_EQ(send("createReminder", {{"calendarId", "shared"}, {"fields", Json::object()}}),
            error("readOnlyCalendar", "Shared is read-only"));
  // home passes the bridge's own list check and applyFields refuses the target, so the reply has
  // the general text and not the list's title.
  EXPECT_EQ(
      send("createReminder", {{"calendarId", "home"}, {"fields", {{"calendarId", "shared"}}}}),
      error("readOnlyCalendar", "could not apply fields"));
  EXPECT_EQ(send("createReminder", {{"calendarId", "home"}, {"fields", {{"calendarId", "gone"}}}}),
            error("notFound", "could not apply fields"));
  store.failSavesWith(Status::failed("The disk is full."));
  EXPECT_EQ(send("createReminder", {{"calendarId", "home"}, {"fields", Json::object()}}),
            error("saveFailed", "The disk is full."));
  // Neither the refused requests nor the failed save may leave a reminder behind.
  EXPECT_EQ(send("listReminders")["result"]["reminders"], Json::array());
}

TEST_F(WriteCommandsTest, UpdateRefusalsComeInOrderAndChangeNothing) {
  recurring("rec-shared", "shared");
  add("plain-shared", "shared");
  add("plain");
  add("orphan", "gone");
  struct Case {
    Json params;
    Json expected;
  };
  const Json fields = {{"title", "Changed"}};
  // Some rows break several rules at once to pin the order of the checks. The first rec-shared row
  // lacks allowRecurring, lies in a read-only list and has a stale stamp, yet is refused as
  // recurring; with allowRecurring true the same reminder gets as far as the list check.
  for (const Case& c : std::vector<Case>{
           {{{"id", "plain"}}, error("invalidParams", "id and fields are required")},
           {{{"fields", fields}}, error("invalidParams", "id and fields are required")},
           {{{"id", "gone"}, {"fields", fields}}, error("notFound", "no reminder with id gone")},
           {{{"id", "rec-shared"}, {"fields", fields}, {"expectedLastModified", "stale"}},
            error("recurringNotWritable", "refusing to write to a recurring reminder")},
           {{{"id", "rec-shared"}, {"fields", fields}, {"allowRecurring", "true"}},
            error("recurringNotWritable", "refusing to write to a recurring reminder")},
           {{{"id", "rec-shared"}, {"fields", fields}, {"allowRecurring", true}},
            error("readOnlyCalendar", "Shared is read-only")},
           {{{"id", "plain-shared"}, {"fields", fields}, {"expectedLastModified", STAMP}},
            error("readOnlyCalendar", "Shared is read-only")},
           {{{"id", "orphan"}, {"fields", fields}}, error("readOnlyCalendar", "list is read-only")},
           {{{"id", "plain"}, {"fields", fields}, {"expectedLastModified", "2025-02-01T08:00:00Z"}},
            error("conflict", "reminder changed since it was read")},
           {{{"id", "plain"}, {"fields", {{"title", "Changed"}, {"calendarId", "shared"}}}},
            error("readOnlyCalendar", "could not apply fields")},
       }) {
    EXPECT_EQ(send("updateReminder", c.params), c.expected) << c.params;
  }
  // add() gave each reminder its own id as title, so an equal title means "Changed" was not
  // written.
  for (const char* id : {"rec-shared", "plain-shared", "plain", "orphan"}) {
    EXPECT_EQ(store.reminder(id)->title, id);
  }
}

// A date that cannot be is refused before anything is written: other tools
// drop a task whose file holds one.
TEST_F(WriteCommandsTest, ImpossibleDatesAreRefused) {
  add("plain");
  // 2026 is no leap year, so its February 29 is refused. April 31 is refused even without a year,
  // because no April has it.
  for (const char* date :
       {R"({"y":2027,"m":2,"d":30})", R"({"y":2027,"m":13,"d":45})",
        R"({"y":2027,"m":1,"d":5,"hh":25,"mm":99})", R"({"m":4,"d":31})",
        R"({"y":2027,"m":1,"d":0})", R"({"y":-3,"m":1,"d":1})", R"({"y":2026,"m":2,"d":29})"}) {
    Json fields = {{"title", "x"}, {"dueDate", Json::parse(date)}};
    EXPECT_EQ(send("createReminder", {{"calendarId", "home"}, {"fields", fields}}),
              error("invalidParams", "dueDate is not a possible date"))
        << date;
    // Replacing the fields drops dueDate, so the message must now name startDate.
    fields = {{"startDate", Json::parse(date)}};
    EXPECT_EQ(send("updateReminder", {{"id", "plain"}, {"fields", fields}}),
              error("invalidParams", "startDate is not a possible date"))
        << date;
  }
  EXPECT_EQ(store.reminder("plain")->startDate, std::nullopt);
  // 2028 is a leap year, a February 29 without a year exists in some years, and an empty object
  // holds nothing impossible.
  for (const char* date : {R"({"y":2028,"m":2,"d":29})", R"({"m":2,"d":29})", R"({})",
                           R"({"y":2027,"m":12,"d":31,"hh":23,"mm":59,"ss":59})"}) {
    Json fields = {{"dueDate", Json::parse(date)}};
    EXPECT_EQ(send("updateReminder", {{"id", "plain"}, {"fields", fields}})["ok"], true) << date;
  }
}

TEST_F(WriteCommandsTest, UpdateWritesWhenAllowed) {
  recurring("rec");
  add("plain");
  // rec passes with the boolean and the exact stamp, milliseconds included; for plain, null means
  // that no stamp is expected.
  for (const Json& params : {
           Json{{"id", "rec"},
                {"fields", {{"notes", "n"}}},
                {"allowRecurring", true},
                {"expectedLastModified", STAMP}},
           Json{{"id", "plain"}, {"fields", {{"notes", "n"}}}, {"expectedLastModified", nullptr}},
       }) {
    Json reply = send("updateReminder", params);
    ASSERT_EQ(reply["ok"], true) << reply;
    EXPECT_EQ(reply["result"]["reminder"]["notes"], "n");
    // The save puts the store's clock in place of the February time from add().
    EXPECT_EQ(reply["result"]["reminder"]["lastModified"], "2025-03-01T10:00:00.000Z");
    EXPECT_EQ(reply["result"]["reminder"], stored(params["id"]));
  }
  store.failSavesWith(Status::failed("Locked by another program."));
  EXPECT_EQ(send("updateReminder", {{"id", "plain"}, {"fields", {{"notes", "m"}}}}),
            error("saveFailed", "Locked by another program."));
  // A store that saw another program's change meanwhile says so.
  store.failSavesWith(Status::conflict("The file changed on disk."));
  EXPECT_EQ(send("updateReminder", {{"id", "plain"}, {"fields", {{"notes", "m"}}}}),
            error("conflict", "The file changed on disk."));
  // Both failed saves carried "m"; the "n" saved in the loop must survive them.
  EXPECT_EQ(store.reminder("plain")->notes, "n");
}

TEST_F(WriteCommandsTest, DeleteRefusalsAndTwiceDeleting) {
  recurring("rec");
  add("plain", "shared");  // no list check: the store decides
  EXPECT_EQ(send("deleteReminder", Json::object()), error("invalidParams", "id is required"));
  EXPECT_EQ(send("deleteReminder", {{"id", "rec"}, {"allowRecurring", "true"}}),
            error("recurringNotWritable", "refusing to delete a recurring reminder"));
  EXPECT_EQ(send("deleteReminder", {{"id", "plain"}, {"expectedLastModified", ""}}),
            error("conflict", "reminder changed since it was read"));
  store.failRemovalsWith(Status::failed("Not permitted."));
  // With no expectedLastModified the request passes the bridge's checks, so the answer comes from
  // the store.
  EXPECT_EQ(send("deleteReminder", {{"id", "plain"}}), error("saveFailed", "Not permitted."));
  store.failRemovalsWith(Status::readOnly("Shared is read-only"));
  EXPECT_EQ(send("deleteReminder", {{"id", "plain"}}),
            error("readOnlyCalendar", "Shared is read-only"));
  // Two failed removals must leave the reminder in place.
  ASSERT_TRUE(store.reminder("plain"));
  // A default Status is ok and lets the next removal through.
  store.failRemovalsWith(Status());

  EXPECT_EQ(send("deleteReminder",
                 {{"id", "rec"}, {"allowRecurring", true}, {"expectedLastModified", STAMP}}),
            ok({{"deleted", true}}));
  // Absence is checked before recurrence, so the repeated request succeeds even without
  // allowRecurring.
  EXPECT_EQ(send("deleteReminder", {{"id", "rec"}}),
            ok({{"deleted", true}, {"alreadyAbsent", true}}));
  EXPECT_FALSE(store.reminder("rec"));
}

}  // namespace
}  // namespace tasklist
