// The tasklist bridge's commands: the access gate first, then the command
// table. Runs on the command queue, one request at a time; a command that
// waits for the store blocks the queue until the store answers.
#pragma once

#include <string>

#include "protocol/channel.h"
#include "tasklist-bridge/dates.h"
#include "tasklist-bridge/reminder_store.h"

namespace tasklist {

class TasklistBridge {
 public:
  TasklistBridge(ReminderStore& store, nexil::Channel& out) : store_(store), out_(out) {}

  // Answers every request exactly once before it returns.
  void handle(const std::string& id, const std::string& cmd, const Json& params);

  // The store's access status by name, read anew at every call.
  std::string authStatusName();
  bool isAuthorized();

 private:
  void dispatch(const std::string& id, const std::string& cmd, const Json& params);
  bool requestAccess();
  void listCalendars(const std::string& id);
  void listReminders(const std::string& id, const Json& params);
  void getReminder(const std::string& id, const Json& params);
  void createReminder(const std::string& id, const Json& params);
  void updateReminder(const std::string& id, const Json& params);
  void deleteReminder(const std::string& id, const Json& params);
  // Refreshes and looks the reminder up; answers "notFound" when it is gone.
  std::optional<Reminder> refreshedReminder(const std::string& id, const std::string& reminderId);
  // Saves and answers with the reminder, or with "saveFailed".
  void saveAndReply(const std::string& id, Reminder& reminder);
  void replyWithReminder(const std::string& id, const Reminder& reminder);

  ReminderStore& store_;
  nexil::Channel& out_;
};

}  // namespace tasklist
