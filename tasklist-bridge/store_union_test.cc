/*
 * Runs a StoreUnion over two in-memory stores and checks ordering, routing by id, moves between
 * sources, combined access and change notifications. The stores deliver fetches, access answers
 * and notifications on threads of their own, so the tests wait on promises and futures instead of
 * sleeping. Failures and delayed answers are scripted on the individual stores, while most actions
 * go through the union.
 */
#include "tasklist-bridge/store_union.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "tasklist-bridge/testing/memory_store.h"

namespace tasklist {
namespace {

// Two sources as a desktop has them: folders of files and the desktop's store.
class StoreUnionTest : public ::testing::Test {
 protected:
  // The different prefixes keep the ids of the two stores apart and let a test read from an id
  // which store assigned it.
  MemoryStore files{"file-"};
  MemoryStore desktop{"desktop-"};
  // Declared after the two stores whose addresses it keeps, so it is destroyed before them.
  StoreUnion store{{&files, &desktop}};

  void SetUp() override {
    files.addList({.id = "home", .title = "Home"});
    desktop.addList({.id = "personal", .title = "Personal"});
    desktop.addList({.id = "work", .title = "Work"});
  }
  static Reminder task(const std::string& list, const std::string& title) {
    Reminder r;
    r.calendarId = list;
    r.title = title;
    return r;
  }
  // Takes a copy, so the assigned id reaches the caller through the return value and not through
  // its own reminder.
  std::string saved(Reminder r) {
    EXPECT_TRUE(store.save(r).ok());
    return r.id;
  }
  std::vector<std::string> titlesIn(std::optional<std::vector<std::string>> lists) {
    std::promise<ReminderStore::Fetched> fetched;
    // The callback refers to locals of this method. Waiting on the future below keeps them alive
    // until the answer has arrived, and it works just as well when the union answers before
    // fetchReminders returns.
    store.fetchReminders(lists, [&](auto all) { fetched.set_value(std::move(all)); });
    std::vector<std::string> titles;
    fetched.get_future().get()->forEach([&](const Reminder& r) { titles.push_back(*r.title); });
    return titles;
  }
};

TEST_F(StoreUnionTest, ListsAndRemindersOfEverySourceInTheSourcesOrder) {
  saved(task("work", "Report"));
  saved(task("home", "Plants"));
  saved(task("personal", "Call"));
  std::vector<std::string> ids;
  for (const auto& list : store.lists()) ids.push_back(list.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"home", "personal", "work"}));
  // Plants comes first because its source does, though it was saved second. Within the desktop
  // store the order is that of saving, so Report precedes Call even though the personal list
  // stands before work.
  EXPECT_EQ(titlesIn(std::nullopt), (std::vector<std::string>{"Plants", "Report", "Call"}));

  // A source none of whose lists is asked for is not asked at all.
  const int before = files.fetches();
  EXPECT_EQ(titlesIn(std::vector<std::string>{"work"}), std::vector<std::string>{"Report"});
  EXPECT_EQ(files.fetches(), before);
  EXPECT_EQ(titlesIn(std::vector<std::string>{"nowhere"}), std::vector<std::string>{});
}

TEST_F(StoreUnionTest, EachReminderIsReadChangedAndRemovedInItsOwnSource) {
  const std::string id = saved(task("work", "Report"));
  EXPECT_EQ(id, "desktop-1");
  auto report = store.reminder(id);
  ASSERT_TRUE(report);
  report->title = "Final report";
  ASSERT_TRUE(store.save(*report).ok());
  EXPECT_EQ(desktop.reminder(id)->title, "Final report");

  desktop.failRemovalsWith(Status::conflict("changed meanwhile"));
  EXPECT_EQ(store.remove(*report).code(), Status::Code::conflict);
  // A default Status is ok and switches the scripted failure off.
  desktop.failRemovalsWith({});
  ASSERT_TRUE(store.remove(*report).ok());
  EXPECT_FALSE(store.reminder(id));
  // Both refusals come from the union, which finds no owner for the id. The memory store by itself
  // would accept this removal and would save the reminder under a new id.
  EXPECT_EQ(store.remove(*report).code(), Status::Code::notFound);
  EXPECT_EQ(store.save(*report).code(), Status::Code::notFound);
  // Each store counts its own ids, so the first reminder in files gets number 1 although desktop
  // has already used its own.
  EXPECT_EQ(saved(task("home", "Plants")), "file-1");
  Reminder nowhere = task("nowhere", "Lost");
  EXPECT_EQ(store.save(nowhere).code(), Status::Code::notFound);
}

TEST_F(StoreUnionTest, AReminderMovesBetweenSourcesOrStaysWhereItWas) {
  auto plants = store.reminder(saved(task("home", "Plants")));
  plants->calendarId = "personal";
  ASSERT_TRUE(store.save(*plants).ok());
  // A successful move writes the new source's id back into the caller's reminder, here replacing
  // file-1.
  EXPECT_EQ(plants->id, "desktop-1");
  EXPECT_EQ(titlesIn(std::vector<std::string>{"home"}), std::vector<std::string>{});
  EXPECT_EQ(titlesIn(std::vector<std::string>{"personal"}), std::vector<std::string>{"Plants"});

  // The old source refuses (another program changed the reminder): the new
  // copy goes again and the refusal is the answer.
  files.failRemovalsWith(Status::conflict("changed meanwhile"));
  auto call = store.reminder(saved(task("home", "Call")));
  call->calendarId = "work";
  // The save into desktop succeeds first and only the removal from files is refused. The two
  // checks below show that the copy was taken back and the original kept.
  EXPECT_EQ(store.save(*call).code(), Status::Code::conflict);
  EXPECT_EQ(titlesIn(std::vector<std::string>{"home"}), std::vector<std::string>{"Call"});
  EXPECT_EQ(titlesIn(std::vector<std::string>{"work"}), std::vector<std::string>{});
}

TEST_F(StoreUnionTest, AccessIsTheMostAnySourceAllows) {
  // Each row sets both sources and names the combined result. The third row shows that a source
  // not yet asked outranks a denied one, and the first two that the order of the sources has no
  // influence.
  const struct {
    AccessStatus files, desktop, expected;
  } cases[] = {
      {AccessStatus::fullAccess, AccessStatus::denied, AccessStatus::fullAccess},
      {AccessStatus::denied, AccessStatus::fullAccess, AccessStatus::fullAccess},
      {AccessStatus::notDetermined, AccessStatus::denied, AccessStatus::notDetermined},
      {AccessStatus::restricted, AccessStatus::denied, AccessStatus::denied},
      {AccessStatus::writeOnly, AccessStatus::notDetermined, AccessStatus::writeOnly},
  };
  for (const auto& c : cases) {
    files.setAccessStatus(c.files);
    desktop.setAccessStatus(c.desktop);
    EXPECT_EQ(store.accessStatus(), c.expected);
  }
}

TEST_F(StoreUnionTest, AnAccessRequestAsksTheSourcesNotYetAskedAndWaitsForAll) {
  files.setAccessStatus(AccessStatus::notDetermined);
  desktop.setAccessStatus(AccessStatus::notDetermined);
  files.holdAccessRequests();
  desktop.holdAccessRequests();
  std::promise<bool> answer;
  store.requestAccess([&](bool granted, const Status&) { answer.set_value(granted); });
  auto answered = answer.get_future();
  // This answer also turns the files store to denied, so the final grant can come from desktop
  // alone.
  ASSERT_TRUE(files.answerAccessRequest(false, Status::failed("no folder")));
  // The source answers on its own serial thread: once a fetch posted after
  // the answer is back, the answer has been handled.
  std::promise<void> drained;
  // Goes to the files store directly, because a fetch through the union would also wait for
  // desktop.
  files.fetchReminders(std::nullopt, [&](auto) { drained.set_value(); });
  drained.get_future().get();
  // A wait of zero seconds only looks whether the result is there. It is not, as desktop's answer
  // is still outstanding.
  EXPECT_EQ(answered.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  ASSERT_TRUE(desktop.answerAccessRequest(true));
  // One grant is enough, in spite of the failure reported by files.
  EXPECT_TRUE(answered.get());
  EXPECT_EQ(store.accessStatus(), AccessStatus::fullAccess);
}

TEST_F(StoreUnionTest, AChangeInAnySourceIsTold) {
  std::promise<void> toldOnce;
  std::atomic<int> told = 0;
  store.setChangeObserver([&] {
    // The two stores notify from separate threads, hence the atomic counter. Exactly one increment
    // yields 2, so the promise is set once; setting it a second time would throw.
    if (++told == 2) toldOnce.set_value();
  });
  files.notifyChanged();
  desktop.notifyChanged();
  toldOnce.get_future().get();
  EXPECT_EQ(told, 2);
}

}  // namespace
}  // namespace tasklist
