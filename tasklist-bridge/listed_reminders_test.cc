/*
 * Checks encodeListed against a plain loop over the same reminders, comparing both the text
 * written and the count returned.
 */
#include "tasklist-bridge/listed_reminders.h"

#include <gtest/gtest.h>

#include "tasklist-bridge/reminder_encoding.h"

namespace tasklist {
namespace {

std::shared_ptr<const SharedReminders> remindersNumbered(size_t count) {
  std::vector<std::shared_ptr<const Reminder>> all;
  for (size_t i = 0; i < count; ++i) {
    all.push_back(std::make_shared<Reminder>(Reminder{.id = "r" + std::to_string(i),
                                                      .title = "Task " + std::to_string(i),
                                                      .isCompleted = i % 3 == 0}));
  }
  return std::make_shared<SharedReminders>(std::move(all));
}

// A long list goes out on several threads and a short one here; either way
// each reminder kept is written once, in order, up to the cap.
TEST(ListedReminders, AreWrittenInOrderUpToTheCap) {
  struct Case {
    size_t count;
    bool onlyOpen;
    size_t cap;
  };
  // Threads are used only from 4096 reminders up and when the cap is not below the count, so the
  // first two cases take them: 20000 reminders make 40 parts, the last holding 32. The cap of 100
  // sends the third through the in-order path despite its length.
  for (const Case& c : std::vector<Case>{{20000, false, 20000},
                                         {20000, true, 50000},
                                         {20000, true, 100},
                                         {300, false, 300},
                                         {0, false, 10}}) {
    SCOPED_TRACE(testing::Message() << c.count << " reminders, cap " << c.cap);
    const auto all = remindersNumbered(c.count);
    auto keep = [&](const Reminder& r) { return !c.onlyOpen || !r.isCompleted; };
    nexil::JsonWriter expected;
    expected.beginArray();
    size_t expectedKept = 0;
    all->forEach([&](const Reminder& r) {
      // The count goes on past the cap, as encodeListed's does: in the third case 13333 are kept
      // and 100 written.
      if (keep(r) && expectedKept++ < c.cap) encodeReminder(expected, r);
    });
    expected.endArray();

    std::string written;
    nexil::JsonWriter out;
    out.spillEvery(4096, [&](std::string_view piece) { written += piece; });
    out.beginArray();
    const size_t kept = encodeListed(out, *all, keep, c.cap);
    out.endArray();
    // Earlier pieces have already gone to the spill callback; this adds what the writer still
    // holds.
    written += out.text();
    EXPECT_EQ(kept, expectedKept);
    EXPECT_EQ(written, expected.text());
  }
}

}  // namespace
}  // namespace tasklist
