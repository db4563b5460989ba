/*
 * Runs moveByCopy with fake callbacks that note their names and return a prepared status, then
 * compares the callbacks that ran, the code and the message with a table.
 */
#include "tasklist-bridge/copy_move.h"

#include <gtest/gtest.h>

#include <vector>

namespace tasklist {
namespace {

TEST(CopyMove, LeavesTheReminderInOnePlaceOrSaysWhyNot) {
  struct Case {
    const char* what;
    Status copy, removeOriginal, removeCopy;
    // The callbacks that must run, in this order; one that is not listed must not be called.
    std::vector<std::string> steps;
    Status::Code code;
    std::string message;
  };
  // The two failures have different codes, so a row shows whose status came back. When both
  // removals fail, the code is failed and the message holds both texts.
  const Status ok, refused = Status::readOnly("Home is read-only"),
                   gone = Status::failed("the disk is gone");
  for (const Case& c : std::vector<Case>{
           {"moved", ok, ok, ok, {"copy", "remove original"}, Status::Code::ok, ""},
           {"no copy", refused, ok, ok, {"copy"}, Status::Code::readOnly, "Home is read-only"},
           {"the original stays: the copy goes again",
            ok,
            refused,
            ok,
            {"copy", "remove original", "remove copy"},
            Status::Code::readOnly,
            "Home is read-only"},
           {"both stay",
            ok,
            refused,
            gone,
            {"copy", "remove original", "remove copy"},
            Status::Code::failed,
            "The reminder was copied to Work but could not be removed from Home (Home is "
            "read-only) nor from Work again (the disk is gone)."},
       }) {
    std::vector<std::string> steps;
    auto step = [&](const char* name, const Status& result) {
      // The name and result are copied because the callback outlives this call. The steps are held
      // by reference, so that all three callbacks add to the one list compared below.
      return [&steps, name, result] {
        steps.emplace_back(name);
        return result;
      };
    };
    Status s = moveByCopy({.copy = step("copy", c.copy),
                           .removeOriginal = step("remove original", c.removeOriginal),
                           .removeCopy = step("remove copy", c.removeCopy),
                           .newPlace = "Work",
                           .oldPlace = "Home"});
    EXPECT_EQ(steps, c.steps) << c.what;
    EXPECT_EQ(s.code(), c.code) << c.what;
    EXPECT_EQ(s.message(), c.message) << c.what;
  }
}

}  // namespace
}  // namespace tasklist
