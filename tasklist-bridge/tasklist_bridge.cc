// Dispatch, the access gate, and the commands that need no access.
#include "tasklist-bridge/tasklist_bridge.h"

#include <future>

#include "tasklist-bridge/log_line.h"

namespace tasklist {

std::string TasklistBridge::authStatusName() {
  switch (store_.accessStatus()) {
    case AccessStatus::notDetermined:
      return "notDetermined";
    case AccessStatus::restricted:
      return "restricted";
    case AccessStatus::denied:
      return "denied";
    case AccessStatus::writeOnly:
      return "writeOnly";
    case AccessStatus::fullAccess:
      return "fullAccess";
  }
  return "fullAccess";  // a status without a name counts as full access
}

bool TasklistBridge::isAuthorized() {
  switch (store_.accessStatus()) {
    case AccessStatus::notDetermined:
    case AccessStatus::restricted:
    case AccessStatus::denied:
    case AccessStatus::writeOnly:
      return false;
    case AccessStatus::fullAccess:
      return true;
  }
  return true;  // a status without a name counts as full access
}

bool TasklistBridge::requestAccess() {
  std::promise<bool> answered;
  auto granted = answered.get_future();
  store_.requestAccess([&answered](bool ok, const Status& status) {
    if (!status.ok()) logLine("access request failed: " + status.message());
    answered.set_value(ok);
  });
  return granted.get();
}

void TasklistBridge::handle(const std::string& id, const std::string& cmd, const Json& params) {
  // One request that meets what nobody foresaw (a file read in a way no
  // test did) costs that request, never the process.
  try {
    dispatch(id, cmd, params);
  } catch (const std::exception& error) {
    logLine(cmd + " failed: " + error.what());
    out_.fail(id, "saveFailed", std::string("the request failed: ") + error.what());
  }
}

void TasklistBridge::dispatch(const std::string& id, const std::string& cmd, const Json& params) {
  bool exempt = cmd == "ping" || cmd == "authStatus" || cmd == "requestAccess";
  if (!exempt && !isAuthorized()) {
    out_.fail(id, "notAuthorized", "Reminders access is " + authStatusName());
    return;
  }
  if (cmd == "ping") {
    out_.ok(id, {{"pong", true}});
  } else if (cmd == "authStatus") {
    out_.ok(id, {{"status", authStatusName()}});
  } else if (cmd == "requestAccess") {
    requestAccess();  // the status read afterwards tells what the store decided
    out_.ok(id, {{"status", authStatusName()}});
  } else if (cmd == "listCalendars") {
    listCalendars(id);
  } else if (cmd == "listReminders") {
    listReminders(id, params);
  } else if (cmd == "getReminder") {
    getReminder(id, params);
  } else if (cmd == "createReminder") {
    createReminder(id, params);
  } else if (cmd == "updateReminder") {
    updateReminder(id, params);
  } else if (cmd == "deleteReminder") {
    deleteReminder(id, params);
  } else {
    out_.fail(id, "invalidParams", "unknown command " + cmd);
  }
}

}  // namespace tasklist
