/*
 * Tests the gate and the command table from outside: each test scripts the store, sends a command
 * and compares the whole reply, so codes and message texts are both pinned. The tests cover the
 * states that refuse commands and those that let them through, an exception out of a save, and an
 * access request answered from another thread.
 */
#include <thread>

#include "tasklist-bridge/testing/tasklist_test_fixture.h"

namespace tasklist {
namespace {

TEST_F(TasklistTest, TheGateLetsOnlyPingAndTheAccessCommandsThrough) {
  struct Case {
    AccessStatus status;
    std::string name;
  };
  for (const Case& c : std::vector<Case>{{AccessStatus::notDetermined, "notDetermined"},
                                         {AccessStatus::restricted, "restricted"},
                                         {AccessStatus::denied, "denied"},
                                         {AccessStatus::writeOnly, "writeOnly"}}) {
    store.setAccessStatus(c.status);
    EXPECT_EQ(send("ping"), ok({{"pong", true}}));
    EXPECT_EQ(send("authStatus"), ok({{"status", c.name}}));
    // "nonsense" and "Ping" are refused as notAuthorized, not as unknown, because the gate runs
    // before the command table and matches names with their case.
    for (const char* cmd : {"listCalendars", "listReminders", "getReminder", "createReminder",
                            "updateReminder", "deleteReminder", "nonsense", "Ping"}) {
      EXPECT_EQ(send(cmd), error("notAuthorized", "Reminders access is " + c.name)) << cmd;
    }
  }
  // Zero here shows that the refused commands were turned away before they could refresh or fetch.
  EXPECT_EQ(store.refreshes() + store.fetches(), 0);
}

TEST_F(TasklistTest, WhatOneRequestThrowsCostsThatRequestOnly) {
  store.throwFromSaves(true);
  EXPECT_EQ(send("createReminder", {{"calendarId", "home"}, {"fields", {{"title", "x"}}}}),
            error("saveFailed", "the request failed: basic_string::substr"));
  store.throwFromSaves(false);
  EXPECT_EQ(send("ping"), ok({{"pong", true}}));
}

TEST_F(TasklistTest, FullAccessAndUnknownStatusesOpenTheGate) {
  // A status the store does not name counts as full access.
  for (AccessStatus status :
       {AccessStatus::fullAccess, static_cast<AccessStatus>(9), static_cast<AccessStatus>(-1)}) {
    store.setAccessStatus(status);
    EXPECT_EQ(send("authStatus"), ok({{"status", "fullAccess"}}));
    EXPECT_EQ(send("nonsense", {{"x", 1}}), error("invalidParams", "unknown command nonsense"));
    EXPECT_EQ(send("PING"), error("invalidParams", "unknown command PING"));
  }
}

TEST_F(TasklistTest, RequestAccessWaitsForTheStoresAnswer) {
  store.setAccessStatus(AccessStatus::notDetermined);
  EXPECT_EQ(send("requestAccess"), ok({{"status", "fullAccess"}}));  // answered at once

  // The first request left the status at fullAccess, so it is set back.
  store.setAccessStatus(AccessStatus::notDetermined);
  store.holdAccessRequests();
  // The answer needs its own thread, since send blocks below. It retries because
  // answerAccessRequest returns false until the request has arrived.
  std::thread user([this] {
    // The bridge blocks until this answer comes, however late.
    while (!store.answerAccessRequest(false, Status::failed("The user said no")))
      std::this_thread::yield();
  });
  EXPECT_EQ(send("requestAccess"), ok({{"status", "denied"}}));
  user.join();
}

}  // namespace
}  // namespace tasklist
