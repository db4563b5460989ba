#include "tasklist-bridge/linux/vdir/vdir_store.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>

#include "tasklist-bridge/dates.h"
#include "tasklist-bridge/linux/ical/ical_task.h"
#include "tasklist-bridge/reminder_encoding.h"
#include "tasklist-bridge/testing/faulty_file_system.h"
#include "tasklist-bridge/testing/succeeded.h"

namespace tasklist {
namespace {

namespace fs = std::filesystem;

std::string task(const std::string& uid, const std::string& summary) {
  return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//test//EN\r\nBEGIN:VTODO\r\nUID:" + uid +
         "\r\nSUMMARY:" + summary + "\r\nEND:VTODO\r\nEND:VCALENDAR\r\n";
}

class VdirStoreTest : public ::testing::Test {
 protected:
  PosixFileSystem files;
  fs::path root;
  void SetUp() override {
    root = fs::temp_directory_path() /
           ("vdir-test-" + std::to_string(getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root);
    fs::create_directories(root / "home");
    fs::create_directories(root / "work");
    write("home/displayname", "  Home \n");
    write("home/color", "#8040FF");
  }
  void TearDown() override {
    fs::permissions(root / "work", fs::perms::owner_all);
    fs::remove_all(root);
    fs::remove_all(cacheFolder());
  }
  std::string cacheFolder() const { return root.string() + "-cache"; }
  // Until a file written now has another change time than one written before.
  void waitForTheFileClockToMove() {
    const fs::path probe = root / "clock-probe";
    struct stat first {
    }, next{};
    write("clock-probe", "x");
    ASSERT_EQ(stat(probe.c_str(), &first), 0);
    do {
      write("clock-probe", "x");
      ASSERT_EQ(stat(probe.c_str(), &next), 0);
    } while (next.st_ctim.tv_sec == first.st_ctim.tv_sec &&
             next.st_ctim.tv_nsec == first.st_ctim.tv_nsec);
  }
  // The task files opened since the last call.
  static std::multiset<std::string> opened(FaultyFileSystem& faulty) {
    std::multiset<std::string> names;
    for (const auto& call : faulty.takeCalls()) {
      if (call.operation == "openBeneath" && call.name.ends_with(".ics")) names.insert(call.name);
    }
    return names;
  }
  void write(const std::string& relative, const std::string& text) {
    std::ofstream(root / relative, std::ios::binary) << text;
  }
  std::string read(const std::string& relative) {
    std::ifstream in(root / relative, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
  }
  std::vector<Reminder> all(VdirStore& store) {
    std::vector<Reminder> found;
    store.fetchReminders(std::nullopt, [&](const ReminderStore::Fetched& fetched) {
      fetched->forEach([&](const Reminder& r) { found.push_back(r); });
    });
    return found;
  }
  std::vector<std::string> titles(VdirStore& store) {
    std::vector<std::string> t;
    for (const auto& r : all(store)) t.push_back(r.title.value_or("?"));
    return t;
  }
};

TEST_F(VdirStoreTest, ListsAreTheFoldersOfTheRoot) {
  fs::create_directories(root / ".hidden");
  write("stray.ics", task("stray", "Stray"));
  fs::create_directory_symlink("/etc", root / "escape");
  VdirStore store({.roots = {root.string()}}, files);
  auto lists = store.lists();
  ASSERT_EQ(lists.size(), 2u);
  EXPECT_EQ(lists[0].id, "home");
  EXPECT_EQ(lists[0].title, "Home");
  EXPECT_EQ(lists[0].color, (std::vector<double>{128 / 255.0, 64 / 255.0, 1.0, 1.0}));
  EXPECT_EQ(lists[1].title, "work");
  EXPECT_EQ(lists[1].color, std::nullopt);
  ASSERT_TRUE(lists[1].source);
  EXPECT_EQ(lists[1].source->type, SourceType::local);
  EXPECT_EQ(lists[1].source->title, root.filename().string());
  EXPECT_TRUE(lists[1].allowsContentModifications);

  fs::permissions(root / "work", fs::perms::owner_read | fs::perms::owner_exec);
  store.refresh();
  EXPECT_FALSE(store.lists()[1].allowsContentModifications);  // even for root
}

TEST_F(VdirStoreTest, ReadsTasksAndSkipsWhatItCannotReadWithoutTouchingIt) {
  write("home/a.ics", task("a", "First"));
  write("home/b.ics.tmp", task("b", "Temp"));
  write("home/c.txt", task("c", "Text"));
  write("home/empty.ics", "");
  write("home/corrupt.ics", "BEGIN:VCALENDAR\r\nBEGIN:VTODO\r\nUID:x\r\n");
  write("home/two.ics",
        "BEGIN:VCALENDAR\r\nBEGIN:VTODO\r\nUID:t1\r\nEND:VTODO\r\n"
        "BEGIN:VTODO\r\nUID:t2\r\nEND:VTODO\r\nEND:VCALENDAR\r\n");
  fs::create_symlink("/etc/passwd", root / "home" / "passwd.ics");
  fs::create_symlink(root / "home" / "a.ics", root / "work" / "link.ics");
  write("work/a-copy.ics", task("a", "Copy"));  // the same UID: listed once
  const std::string corrupt = read("home/corrupt.ics");

  VdirStore store({.roots = {root.string()}}, files);
  EXPECT_EQ(titles(store), std::vector<std::string>{"First"});
  store.refresh();
  EXPECT_EQ(titles(store), std::vector<std::string>{"First"});
  EXPECT_EQ(read("home/corrupt.ics"), corrupt);
  for (const char* id : {"../home/a.ics", "/etc/passwd", "a", "a.ics", "home/a.ics"}) {
    EXPECT_EQ(store.reminder(id), std::nullopt) << id;
  }
}

// A large list is read on several threads: what comes out is what reading
// each file alone gives, whatever libical had to look up on the way (system
// zones, a file's own VTIMEZONE, Windows zone names, rules, alarms). Run
// under helgrind by make test, which sees into libical too.
TEST_F(VdirStoreTest, ManyFilesReadOnSeveralThreadsReadAsEachAlone) {
  const std::vector<std::string> kinds = {
      "DUE;TZID=Europe/Berlin:20250307T093000\r\nRRULE:FREQ=WEEKLY;BYDAY=MO,WE\r\n",
      "DUE;TZID=America/New_York:20250307T093000\r\nBEGIN:VALARM\r\nACTION:DISPLAY\r\n"
      "TRIGGER:-PT15M\r\nEND:VALARM\r\n",
      "DUE;TZID=W. Europe Standard Time:20250307T093000\r\n",
      "DUE;TZID=Own:20250307T093000\r\n",
      "DTSTART;VALUE=DATE:20250301\r\nDUE;VALUE=DATE:20250302\r\nSTATUS:COMPLETED\r\n"
      "COMPLETED:20250302T120000Z\r\nRRULE:FREQ=MONTHLY;BYMONTHDAY=-1;COUNT=5\r\n",
  };
  const std::string ownZone =
      "BEGIN:VTIMEZONE\r\nTZID:Own\r\nBEGIN:STANDARD\r\nDTSTART:19700101T000000\r\n"
      "TZOFFSETFROM:+0530\r\nTZOFFSETTO:+0530\r\nEND:STANDARD\r\nEND:VTIMEZONE\r\n";
  constexpr int FILES = 600;                 // enough for more than one thread
  std::map<std::string, std::string> texts;  // by title
  for (int i = 0; i < FILES; ++i) {
    const std::string title = "Task " + std::to_string(i);
    const std::string text = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//test//EN\r\n" + ownZone +
                             "BEGIN:VTODO\r\nUID:u" + std::to_string(i) + "\r\nSUMMARY:" + title +
                             "\r\n" + kinds[i % kinds.size()] + "END:VTODO\r\nEND:VCALENDAR\r\n";
    write("home/" + std::to_string(i) + ".ics", text);
    texts[title] = text;
  }
  VdirStore store({.roots = {root.string()}}, files);
  auto found = all(store);
  ASSERT_EQ(found.size(), static_cast<size_t>(FILES));
  for (const auto& reminder : found) {
    auto alone = parseTaskFile(texts.at(*reminder.title));
    ASSERT_TRUE(std::holds_alternative<ParsedTask>(alone)) << *reminder.title;
    Reminder expected = std::get<ParsedTask>(alone).reminder;
    // What the store adds.
    expected.id = reminder.id;
    expected.calendarId = reminder.calendarId;
    expected.lastModified = reminder.lastModified;
    EXPECT_EQ(encodeReminder(reminder), encodeReminder(expected));
  }
}

// What a start read is kept in the cache folder: the next start takes each
// task from it while the task's file is unchanged, and reads the rest.
TEST_F(VdirStoreTest, ANewStartReadsOnlyTheFilesChangedSinceTheLastOne) {
  write("home/a.ics", task("a", "A1"));
  write("home/b.ics", task("b", "B1"));
  write("work/c.ics", task("c", "C1"));
  write("work/d.ics", task("d", "D1"));
  const VdirConfig config{.roots = {root.string()},
                          .cacheFolder = cacheFolder(),
                          .cacheIdentity = "test",
                          .cacheFromTasks = 1};
  // Read well after the files were written: none is too fresh to keep.
  const WallClock later = [] { return systemNow() + std::chrono::seconds(10); };
  FaultyFileSystem faulty(files);
  std::vector<Reminder> before;
  {
    VdirStore first(config, faulty, later);
    before = all(first);
  }  // waits for the cache to be written
  waitForTheFileClockToMove();
  write("home/b.ics", task("b", "B2"));  // the same size and inode
  fs::remove(root / "work" / "d.ics");
  write("work/e.ics", task("e", "E1"));
  opened(faulty);

  VdirStore second(config, faulty, later);
  std::vector<Reminder> after = all(second);
  EXPECT_EQ(titles(second), (std::vector<std::string>{"A1", "B2", "C1", "E1"}));
  EXPECT_EQ(opened(faulty), (std::multiset<std::string>{"b.ics", "e.ics"}));
  EXPECT_EQ(after.at(0), before.at(0));
  EXPECT_EQ(after.at(2), before.at(2));
  // A task taken from the cache is written as one read from its file.
  after[0].title = "A3";
  ASSERT_TRUE(succeeded(second.save(after[0])));
  EXPECT_NE(read("home/a.ics").find("UID:a\r\n"), std::string::npos);
  EXPECT_NE(read("home/a.ics").find("SUMMARY:A3\r\n"), std::string::npos);
}

// A file's times move in ticks of the file system's clock: one changed just
// before it was read may change again without its times moving.
TEST_F(VdirStoreTest, AFileChangedJustBeforeItWasReadIsNotCached) {
  write("home/a.ics", task("a", "A1"));
  const VdirConfig config{.roots = {root.string()},
                          .cacheFolder = cacheFolder(),
                          .cacheIdentity = "test",
                          .cacheFromTasks = 1};
  FaultyFileSystem faulty(files);
  for (int start = 0; start < 2; ++start) {
    VdirStore store(config, faulty);
    EXPECT_EQ(titles(store), std::vector<std::string>{"A1"});
    EXPECT_EQ(opened(faulty), std::multiset<std::string>{"a.ics"}) << "start " << start;
  }
  // Nor is a store smaller than the least worth caching.
  fs::remove_all(cacheFolder());
  VdirStore small({.roots = {root.string()}, .cacheFolder = cacheFolder()}, files);
  EXPECT_EQ(titles(small), std::vector<std::string>{"A1"});
  EXPECT_FALSE(fs::exists(cacheFolder()));
}

TEST_F(VdirStoreTest, CreateUpdateMoveAndDelete) {
  VdirStore store({.roots = {root.string()}}, files);
  Reminder r = store.newReminder();
  r.calendarId = "home";
  r.title = "Milk";
  ASSERT_TRUE(succeeded(store.save(r)));
  EXPECT_EQ(r.id.size(), 32u);
  ASSERT_TRUE(r.externalId);
  const fs::path file = root / "home" / (*r.externalId + ".ics");
  ASSERT_TRUE(fs::exists(file));
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::owner_read, fs::perms::owner_read);
  auto first = r.lastModified;

  r.title = "Oat milk";
  ASSERT_TRUE(succeeded(store.save(r)));
  EXPECT_GT(*r.lastModified, *first);  // even within the same millisecond
  EXPECT_EQ(store.reminder(r.id)->title, "Oat milk");

  r.calendarId = "work";
  ASSERT_TRUE(succeeded(store.save(r)));
  EXPECT_FALSE(fs::exists(file));
  EXPECT_TRUE(fs::exists(root / "work" / file.filename()));
  EXPECT_EQ(store.reminder(r.id)->calendarId, "work");

  ASSERT_TRUE(succeeded(store.remove(r)));
  EXPECT_FALSE(fs::exists(root / "work" / file.filename()));
  store.refresh();
  EXPECT_EQ(store.reminder(r.id), std::nullopt);
}

TEST_F(VdirStoreTest, NewFilesBelongToTheFoldersOwner) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can write as another user";
  ASSERT_EQ(chown((root / "home").c_str(), 4321, 4322), 0);
  VdirStore store({.roots = {root.string()}}, files);
  Reminder r = store.newReminder();
  r.calendarId = "home";
  r.title = "Theirs";
  ASSERT_TRUE(succeeded(store.save(r)));
  struct stat s {};
  ASSERT_EQ(stat((root / "home" / (*r.externalId + ".ics")).c_str(), &s), 0);
  EXPECT_EQ(s.st_uid, 4321u);
  EXPECT_EQ(s.st_gid, 4322u);
}

TEST_F(VdirStoreTest, AFileChangedByAnotherToolIsNotOverwritten) {
  write("home/a.ics", task("a", "Mine"));
  VdirStore store({.roots = {root.string()}}, files);
  auto r = *store.reminder(all(store).at(0).id);
  write("home/a.ics", task("a", "Theirs, longer"));  // another tool wrote in between
  r.title = "Changed";
  Status saved = store.save(r);
  EXPECT_EQ(saved.code(), Status::Code::conflict) << saved.message();
  EXPECT_EQ(read("home/a.ics"), task("a", "Theirs, longer"));
  EXPECT_EQ(store.remove(r).code(), Status::Code::conflict);
  EXPECT_EQ(read("home/a.ics"), task("a", "Theirs, longer"));
}

// Such files are common (Synology, Sunbird, older clients): an unrelated edit
// must not invent the day it was completed.
TEST_F(VdirStoreTest, ACompletedTaskWithoutACompletionDateKeepsHavingNone) {
  const std::string before =
      "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Synology//EN\r\nBEGIN:VTODO\r\nUID:done\r\n"
      "SUMMARY:Old\r\nSTATUS:COMPLETED\r\nPERCENT-COMPLETE:0\r\nEND:VTODO\r\nEND:VCALENDAR\r\n";
  write("home/done.ics", before);
  VdirStore store({.roots = {root.string()}}, files);
  auto r = *store.reminder(all(store).at(0).id);
  ASSERT_TRUE(r.isCompleted);
  r.title = "New";
  ASSERT_TRUE(store.save(r).ok());
  EXPECT_FALSE(r.completionDate);
  std::string after = read("home/done.ics");
  EXPECT_EQ(after.find("COMPLETED:"), std::string::npos) << after;
  EXPECT_NE(after.find("STATUS:COMPLETED\r\nPERCENT-COMPLETE:0\r\n"), std::string::npos) << after;

  // Completed anew: now it is dated.
  r.isCompleted = false;
  ASSERT_TRUE(store.save(r).ok());
  r.isCompleted = true;
  ASSERT_TRUE(store.save(r).ok());
  EXPECT_TRUE(r.completionDate);
}

// RFC 5545: DUE or DURATION, never both; DUE of DTSTART's kind and not
// before it. Radicale refuses anything else, and every later sync fails.
TEST_F(VdirStoreTest, DueAndStartAreWrittenAsIcalendarAllowsThem) {
  auto file = [](const std::string& lines) {
    return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//test//EN\r\nBEGIN:VTODO\r\nUID:d\r\n"
           "SUMMARY:Dates\r\n" +
           lines + "END:VTODO\r\nEND:VCALENDAR\r\n";
  };
  const DateComponents timed{
      .year = 2025, .month = 3, .day = 7, .hour = 9, .minute = 30, .second = 0, .timeZone = "UTC"};
  const DateComponents day{.year = 2025, .month = 3, .day = 7};
  const DateComponents dayBefore{.year = 2025, .month = 2, .day = 28};

  // A new due date takes the duration's place; DTSTART stays.
  write("home/d.ics", file("DTSTART;VALUE=DATE:20250301\r\nDURATION:P2D\r\n"));
  VdirStore store({.roots = {root.string()}}, files);
  auto r = *store.reminder(all(store).at(0).id);
  r.dueDate = day;
  ASSERT_TRUE(store.save(r).ok());
  std::string text = read("home/d.ics");
  EXPECT_EQ(text.find("DURATION"), std::string::npos) << text;
  EXPECT_NE(text.find("DTSTART;VALUE=DATE:20250301\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("DUE;VALUE=DATE:20250307\r\n"), std::string::npos) << text;

  // A due date before the start: refused, file untouched.
  auto refused = r;
  refused.dueDate = dayBefore;
  Status s = store.save(refused);
  EXPECT_EQ(s.code(), Status::Code::invalid) << s.message();
  EXPECT_EQ(read("home/d.ics"), text);

  // A time beside a date is taken: the start is written in the due's kind,
  // and reads back as it was sent.
  auto mixed = r;
  mixed.startDate = timed;
  ASSERT_TRUE(store.save(mixed).ok());
  EXPECT_NE(read("home/d.ics").find("DTSTART;VALUE=DATE:20250307\r\n"), std::string::npos)
      << read("home/d.ics");
  store.refresh();
  EXPECT_EQ(store.reminder(r.id)->startDate, timed);

  // What another program wrote is not ours to judge: other edits go through.
  write("home/d.ics", file("DTSTART;VALUE=DATE:20250310\r\nDUE;VALUE=DATE:20250307\r\n"));
  store.refresh();
  r = *store.reminder(r.id);
  r.title = "Renamed";
  EXPECT_TRUE(store.save(r).ok());
}

TEST_F(VdirStoreTest, AMovedFileKeepsItsIdAndGetsANewLastModified) {
  write("home/a.ics", task("a", "Task"));
  VdirStore store({.roots = {root.string()}}, files);
  auto before = all(store).at(0);
  fs::rename(root / "home" / "a.ics", root / "work" / "a.ics");  // mtime unchanged
  store.refresh();
  auto after = all(store).at(0);
  EXPECT_EQ(after.id, before.id);
  EXPECT_EQ(after.calendarId, "work");
  EXPECT_GT(*after.lastModified, *before.lastModified);
}

// A refresh skips the folders when nothing under them changed, so every way
// another program changes them must still be seen by the very next refresh.
TEST_F(VdirStoreTest, EveryChangeByAnotherProgramIsSeenAtTheNextRefresh) {
  write("home/a.ics", task("a", "A"));
  VdirStore store({.roots = {root.string()}}, files);
  auto seen = [&] {
    store.refresh();
    std::string picture;
    for (const auto& list : store.lists()) picture += list.id + "=" + list.title + " ";
    for (const auto& r : all(store)) picture += *r.calendarId + ":" + r.title.value_or("?") + " ";
    return picture;
  };
  EXPECT_EQ(seen(), "home=Home work=work home:A ");
  EXPECT_EQ(seen(), "home=Home work=work home:A ");

  struct Case {
    std::string what;
    std::function<void()> change;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"rewritten in place", [&] { write("home/a.ics", task("a", "A2")); },
       "home=Home work=work home:A2 "},
      {"replaced by rename",
       [&] {
         write("home/.a.ics.tmp", task("a", "A3"));
         fs::rename(root / "home" / ".a.ics.tmp", root / "home" / "a.ics");
       },
       "home=Home work=work home:A3 "},
      {"moved to another list",
       [&] { fs::rename(root / "home" / "a.ics", root / "work" / "a.ics"); },
       "home=Home work=work work:A3 "},
      {"a new list", [&] { fs::create_directory(root / "new"); },
       "home=Home new=new work=work work:A3 "},
      {"a task in the new list", [&] { write("new/b.ics", task("b", "B")); },
       "home=Home new=new work=work new:B work:A3 "},
      {"a list renamed", [&] { write("work/displayname", "Job"); },
       "home=Home new=new work=Job new:B work:A3 "},
      {"a list folder renamed", [&] { fs::rename(root / "new", root / "newer"); },
       "home=Home newer=newer work=Job newer:B work:A3 "},
      {"a task deleted", [&] { fs::remove(root / "newer" / "b.ics"); },
       "home=Home newer=newer work=Job work:A3 "},
      {"a list deleted", [&] { fs::remove_all(root / "newer"); }, "home=Home work=Job work:A3 "},
      {"a task in one list of two", [&] { write("home/c.ics", task("c", "C")); },
       "home=Home work=Job home:C work:A3 "},
      {"a list deleted and made again at once",
       [&] {
         fs::remove_all(root / "home");
         fs::create_directory(root / "home");
       },
       "home=home work=Job work:A3 "},
      {"a task in the list made again", [&] { write("home/d.ics", task("d", "D")); },
       "home=home work=Job home:D work:A3 "},
      {"a second file of a task", [&] { write("work/z.ics", task("a", "Z")); },
       "home=home work=Job home:D work:A3 "},
      {"the first file of a task deleted", [&] { fs::remove(root / "work" / "a.ics"); },
       "home=home work=Job home:D work:Z "},
      {"a task's file made unreadable", [&] { write("work/z.ics", "not a calendar"); },
       "home=home work=Job home:D "},
      {"and readable again", [&] { write("work/z.ics", task("a", "Z2")); },
       "home=home work=Job home:D work:Z2 "},
  };
  for (const auto& c : cases) {
    c.change();
    EXPECT_EQ(seen(), c.expected) << c.what;
  }
}

TEST_F(VdirStoreTest, AccessFollowsTheRoot) {
  fs::path fresh = root / "not-yet" / "deeper";
  VdirStore store({.roots = {fresh.string()}}, files);
  EXPECT_EQ(store.accessStatus(), AccessStatus::notDetermined);
  bool granted = false;
  // Whatever umask the parent passed on, what is made is the user's alone.
  mode_t umaskBefore = umask(0);
  store.requestAccess([&](bool ok, const Status&) { granted = ok; });
  umask(umaskBefore);
  EXPECT_TRUE(granted);
  EXPECT_EQ(store.accessStatus(), AccessStatus::fullAccess);
  auto lists = store.lists();
  ASSERT_EQ(lists.size(), 1u);
  EXPECT_EQ(lists[0].title, "Reminders");
  for (const fs::path& folder : {root / "not-yet", fresh, fresh / "reminders"}) {
    EXPECT_EQ(fs::status(folder).permissions(), fs::perms::owner_all) << folder;
  }
  EXPECT_EQ(fs::status(fresh / "reminders" / "displayname").permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                fs::perms::others_read);
}

// Folders of the same name in several roots are several lists, whatever the
// order of the roots and whatever lists come and go elsewhere.
TEST_F(VdirStoreTest, ListIdsAreUniqueAndStableAcrossRoots) {
  fs::path other = root / "other-root";
  fs::create_directories(other / "home");
  fs::create_directories(root / "home#1");
  write("home/a.ics", task("a", "In the first root"));
  write("other-root/home/b.ics", task("b", "In the second root"));
  std::vector<std::string> ids;
  for (const auto& roots : {std::vector<std::string>{root.string(), other.string()},
                            std::vector<std::string>{other.string(), root.string()}}) {
    VdirStore store({.roots = roots}, files);
    const auto lists = store.lists();
    std::set<std::string> seen;
    for (const auto& list : lists) EXPECT_TRUE(seen.insert(list.id).second) << list.id;
    EXPECT_EQ(seen.size(), 5u);  // home, home#1, other-root, work; home of the other root
    auto home = std::find_if(lists.begin(), lists.end(), [&](const ReminderList& l) {
      return l.source->identifier == root.string() && l.title == "Home";
    });
    ASSERT_NE(home, lists.end());
    const std::string firstHome = home->id;
    for (const auto& r : all(store)) {
      if (r.title == "In the first root") {
        EXPECT_EQ(r.calendarId, firstHome);
      }
    }
    ids.push_back(firstHome);
  }
  EXPECT_EQ(ids[0], ids[1]);
}

// vdirsyncer's configuration says which roots a CalDAV server feeds.
TEST_F(VdirStoreTest, ARootNamedByVdirsyncersConfigurationIsCalDav) {
  const std::string path = root.string();
  const struct {
    std::string line;
    SourceType expected;
  } cases[] = {
      {"path = \"" + path + "\"", SourceType::calDAV},
      {"  path=\"" + path + "\"  \r", SourceType::calDAV},
      {"path = \"" + path + "/../" + root.filename().string() + "\"", SourceType::calDAV},
      {"path = \"" + path + "/home\"", SourceType::local},
      {"# path = \"" + path + "\"", SourceType::local},
      {"fileext = \"" + path + "\"", SourceType::local},
      {"path = \"" + path + "\" \"x\"", SourceType::local},
      {"path = " + path, SourceType::local},
      // "~/" is the home folder.
      {"path = \"~/" + root.filename().string() + "\"", SourceType::calDAV},
  };
  const fs::path config = root / "vdirsyncer-config";
  for (const auto& c : cases) {
    write("vdirsyncer-config", "[storage tasks]\ntype = \"filesystem\"\n" + c.line + "\n");
    VdirStore store({.roots = {path},
                     .vdirsyncerConfigs = {config.string()},
                     .home = root.parent_path().string()},
                    files);
    const auto lists = store.lists();
    ASSERT_FALSE(lists.empty());
    EXPECT_EQ(lists[0].source->type, c.expected) << c.line;
  }
}

// A tool that puts the modification time back (cp -p, rsync -t) still
// changes the version a new bridge sees: a stale write after a restart is
// a conflict.
TEST_F(VdirStoreTest, AChangeThatKeepsTheModificationTimeIsAChange) {
  write("home/a.ics", task("a", "Mine"));
  std::string seen;
  {
    VdirStore first({.roots = {root.string()}}, files);
    seen = isoText(*all(first).at(0).lastModified);
  }
  struct stat before {};
  ASSERT_EQ(stat((root / "home" / "a.ics").c_str(), &before), 0);
  // lastModified has milliseconds: the other tool writes in a later one by
  // the file system's clock, which moves in ticks (4 ms at 250 Hz), not by
  // the system clock.
  const fs::path probe = root / "clock-probe";
  for (struct stat p{};;) {
    write("clock-probe", "x");
    ASSERT_EQ(stat(probe.c_str(), &p), 0);
    const auto changed =
        std::chrono::seconds(p.st_ctim.tv_sec) + std::chrono::nanoseconds(p.st_ctim.tv_nsec);
    if (isoText(std::chrono::floor<std::chrono::milliseconds>(
            std::chrono::sys_time<std::chrono::nanoseconds>(changed))) > seen) {
      break;
    }
  }
  write("home/a.ics", task("a", "Them"));  // the same length
  timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(utimensat(AT_FDCWD, (root / "home" / "a.ics").c_str(), times, 0), 0);
  VdirStore second({.roots = {root.string()}}, files);
  EXPECT_NE(isoText(*all(second).at(0).lastModified), seen);
}

// One root that is not there yet, beside another that is, is only that: the
// store is the other root's until the missing one appears.
TEST_F(VdirStoreTest, AMissingRootBesideOthersIsWaitedFor) {
  fs::path later = root.string() + "-later";
  VdirStore store({.roots = {root.string(), later.string()}}, files);
  EXPECT_EQ(store.accessStatus(), AccessStatus::fullAccess);
  EXPECT_EQ(store.lists().size(), 2u);
  fs::create_directories(later / "synced");
  store.refresh();
  EXPECT_EQ(store.lists().size(), 3u);
  fs::remove_all(later);
}

// A read-only list is read-only for every write, also for a bridge running
// as root, whom the folder's mode does not stop.
TEST_F(VdirStoreTest, NothingIsRemovedFromAReadOnlyList) {
  write("work/a.ics", task("a", "Kept"));
  fs::permissions(root / "work", fs::perms::owner_read | fs::perms::owner_exec);
  VdirStore store({.roots = {root.string()}}, files);
  Reminder r = all(store).at(0);
  EXPECT_EQ(store.remove(r).code(), Status::Code::readOnly);
  EXPECT_EQ(store.save(r).code(), Status::Code::readOnly);
  EXPECT_EQ(read("work/a.ics"), task("a", "Kept"));
}

// A FIFO where a list's title or colour should be must not hold up the store.
TEST_F(VdirStoreTest, AFifoInAListFolderIsNotWaitedFor) {
  ASSERT_EQ(mkfifo((root / "work" / "displayname").c_str(), 0644), 0);
  ASSERT_EQ(mkfifo((root / "work" / "color").c_str(), 0644), 0);
  ASSERT_EQ(mkfifo((root / "work" / "t.ics").c_str(), 0644), 0);
  VdirStore store({.roots = {root.string()}}, files);
  auto lists = store.lists();
  ASSERT_EQ(lists.size(), 2u);
  EXPECT_EQ(lists[1].title, "work");
  EXPECT_EQ(lists[1].color, std::nullopt);
  EXPECT_TRUE(all(store).empty());
}

// Without openat2 the store is the same store, not an empty one.
TEST_F(VdirStoreTest, WithoutOpenat2TheStoreIsTheSame) {
  write("home/a.ics", task("a", "A"));
  PosixFileSystem walking(false);
  VdirStore store({.roots = {root.string()}}, walking);
  EXPECT_EQ(store.lists().size(), 2u);
  EXPECT_EQ(titles(store), std::vector<std::string>{"A"});
  Reminder r = all(store).at(0);
  r.title = "A2";
  ASSERT_TRUE(succeeded(store.save(r)));
  EXPECT_EQ(titles(store), std::vector<std::string>{"A2"});
}

// Another program writes the task while the bridge moves it to another list,
// before any one step of the move: its version is never lost, and the task is
// never in two lists once the bridge has answered.
TEST_F(VdirStoreTest, AMoveMeetingAnotherProgramsWriteLosesNothing) {
  const std::string theirs = task("a", "Theirs");
  auto stepsOfMove = [&](FaultyFileSystem::Hook hook) {
    fs::remove_all(root / "home");
    fs::remove_all(root / "work");
    fs::create_directories(root / "home");
    fs::create_directories(root / "work");
    write("home/a.ics", task("a", "Mine"));
    FaultyFileSystem faulty(files);
    VdirStore store({.roots = {root.string()}}, faulty);
    Reminder r = all(store).at(0);
    r.calendarId = "work";
    faulty.takeCalls();
    faulty.setHook(std::move(hook));
    Status moved = store.save(r);
    return std::make_pair(moved, faulty.takeCalls().size());
  };
  auto [clean, steps] = stepsOfMove(nullptr);
  ASSERT_TRUE(succeeded(clean));
  for (size_t step = 0; step < steps; ++step) {
    SCOPED_TRACE("rival before step " + std::to_string(step));
    bool wrote = false;
    auto rival = [&] {
      write("home/.rival.tmp", theirs);
      fs::rename(root / "home" / ".rival.tmp", root / "home" / "a.ics");
      wrote = true;
    };
    auto [moved, ignored] = stepsOfMove([&](const FaultyFileSystem::Call&, size_t index) {
      if (index == step) rival();
      return Status();
    });
    // The read after the move may take fewer steps this time.
    if (!wrote) rival();
    size_t copies = 0, rivals = 0;
    for (const char* list : {"home", "work"}) {
      for (const auto& entry : fs::directory_iterator(root / list)) {
        std::string text = read(std::string(list) + "/" + entry.path().filename().string());
        rivals += text == theirs;
        copies += entry.path().extension() == ".ics";
      }
    }
    EXPECT_EQ(rivals, 1u) << moved.message();
    if (moved.ok()) {
      EXPECT_NE(read("work/a.ics").find("Mine"), std::string::npos);
    } else {
      EXPECT_EQ(moved.code(), Status::Code::conflict) << moved.message();
      EXPECT_FALSE(fs::exists(root / "work" / "a.ics")) << "moved although refused";
      EXPECT_EQ(copies, 1u);
    }
  }
}

}  // namespace
}  // namespace tasklist
