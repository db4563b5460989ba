// Drives the bridge's handle with an in-memory store and reads back the
// exact lines it writes.
#pragma once

#include <gtest/gtest.h>

#include "protocol/testing/recording_channel.h"
#include "tasklist-bridge/tasklist_bridge.h"
#include "tasklist-bridge/testing/memory_store.h"
#include "tasklist-bridge/testing/timestamps.h"

namespace tasklist {

using Lines = std::vector<std::string>;

// GoogleTest builds a new fixture for each test, so lists, reminders and recorded output are not
// carried from one to the next.
class TasklistTest : public ::testing::Test {
 protected:
  MemoryStore store;
  nexil::RecordingChannel out;
  // Declared after store and out because it is built from both and must be destroyed before them.
  TasklistBridge bridge{store, out};

  void SetUp() override {
    store.addList({.id = "home", .title = "Home"});
    store.addList({.id = "shared", .title = "Shared", .allowsContentModifications = false});
    // A fixed clock lets tests expect an exact time for what a save stamps.
    store.setNow(at("2025-03-01T10:00:00.000Z"));
  }

  // The one line a request writes, parsed.
  Json send(const std::string& cmd, const Json& params = Json::object()) {
    bridge.handle("1", cmd, params);
    auto lines = out.take();
    EXPECT_EQ(lines.size(), 1u) << cmd;
    // EXPECT goes on after a miscount, so no lines at all must be handled here; the null result
    // then fails the caller's comparison.
    return lines.empty() ? Json() : Json::parse(lines.front());
  }
  static Json error(const std::string& code, const std::string& message) {
    return {{"id", "1"}, {"ok", false}, {"error", {{"code", code}, {"message", message}}}};
  }
  static Json ok(Json result) { return {{"id", "1"}, {"ok", true}, {"result", std::move(result)}}; }

  // An empty title falls back to the id. The reference leads to the stored reminder, so a caller
  // can go on changing it without a save.
  Reminder& add(const std::string& id, const std::string& list = "home",
                const std::string& title = "") {
    Reminder r;
    r.id = id;
    r.calendarId = list;
    r.title = title.empty() ? id : title;
    r.lastModified = at("2025-02-01T08:00:00.123Z");
    return store.addReminder(std::move(r));
  }
};

}  // namespace tasklist
