// createReminder, updateReminder and deleteReminder, with their refusals of
// writes that could lose data.
#include "protocol/channel.h"
#include "tasklist-bridge/apply_fields.h"
#include "tasklist-bridge/json_member.h"
#include "tasklist-bridge/log_line.h"
#include "tasklist-bridge/reminder_encoding.h"
#include "tasklist-bridge/store_lookups.h"
#include "tasklist-bridge/tasklist_bridge.h"

namespace tasklist {
namespace {

// The pointer is null for an absent member, so absent and wrongly typed values fail alike.
bool isString(const Json* value) {
  return value && value->is_string();
}
bool isObject(const Json* value) {
  return value && value->is_object();
}

// A rule list that is present but empty does not make a reminder recurring.
bool isRecurring(const Reminder& r) {
  return r.recurrenceRules && !r.recurrenceRules->empty();
}

// The reply's code for a store that refused to save or remove: a change by
// another program meanwhile and a read-only list are told as such; anything
// else is a failed save.
std::string saveErrorCode(const Status& status) {
  // With no default case the compiler can warn when a new code is not handled here. Callers have
  // ruled out ok before asking.
  switch (status.code()) {
    case Status::Code::conflict:
      return "conflict";
    case Status::Code::readOnly:
      return "readOnlyCalendar";
    case Status::Code::invalid:
      return "invalidParams";
    case Status::Code::ok:
    case Status::Code::notFound:
    case Status::Code::failed:
      return "saveFailed";
  }
  return "saveFailed";
}

// The reply's code when the fields named a list that cannot take the reminder.
std::string applyErrorCode(const Status& status) {
  // Whatever else applyFields fails with is told as notFound.
  return status.code() == Status::Code::readOnly ? "readOnlyCalendar" : "notFound";
}

// The parent is told the documented text; why, on standard error.
constexpr const char* COULD_NOT_APPLY = "could not apply fields";

void logApplyFailure(const std::string& requestId, const Status& status) {
  logLine("request " + requestId + ": " + COULD_NOT_APPLY + ": " + status.message());
}

// The name of a date field that cannot be a date (February 30, an hour of
// 25), if the fields hold one: such a date is refused, never written.
std::optional<std::string> impossibleDate(const Json& fields) {
  // dueDate is looked at first, so it is the one named when both are impossible. A value that does
  // not decode to date components passes here.
  for (const char* key : {"dueDate", "startDate"}) {
    auto date = decodeComponents(member(fields, key));
    if (date && !isPossibleDate(*date)) return key;
  }
  return std::nullopt;
}

// Only the JSON boolean true gives leave; the string "true" does not.
bool allowsRecurring(const Json& params) {
  auto* allow = member(params, "allowRecurring");
  return allow && allow->is_boolean() && allow->get<bool>();
}

}  // namespace

// The last step of create and update. It answers the request on both paths, so callers must not
// reply after it.
void TasklistBridge::saveAndReply(const std::string& id, Reminder& reminder) {
  if (Status saved = store_.save(reminder); !saved.ok()) {
    out_.fail(id, saveErrorCode(saved), saved.message());
    return;
  }
  replyWithReminder(id, reminder);
}

// The checks come before newReminder, and the new reminder is saved only once applyFields has
// succeeded, so a refused request saves nothing.
void TasklistBridge::createReminder(const std::string& id, const Json& params) {
  auto* calendarId = member(params, "calendarId");
  auto* fields = member(params, "fields");
  if (!isString(calendarId) || !isObject(fields)) {
    out_.fail(id, "invalidParams", "calendarId and fields are required");
    return;
  }
  if (auto field = impossibleDate(*fields)) {
    out_.fail(id, "invalidParams", *field + " is not a possible date");
    return;
  }
  const auto& listId = calendarId->get_ref<const std::string&>();
  auto list = calendar(store_, listId);
  if (!list) {
    out_.fail(id, "notFound", "no list with id " + listId);
    return;
  }
  if (!list->allowsContentModifications) {
    out_.fail(id, "readOnlyCalendar", list->title + " is read-only");
    return;
  }
  Reminder reminder = store_.newReminder();
  // Set before applyFields so that a calendarId among the fields wins: with home in params and
  // work in the fields, the reminder is created in work.
  reminder.calendarId = list->id;
  if (Status applied = applyFields(*fields, reminder, store_); !applied.ok()) {
    logApplyFailure(id, applied);
    out_.fail(id, applyErrorCode(applied), COULD_NOT_APPLY);
    return;
  }
  saveAndReply(id, reminder);
}

// The order of the checks decides which refusal is told when several apply: recurring first, then
// a read-only list, then a change since the reminder was read.
void TasklistBridge::updateReminder(const std::string& id, const Json& params) {
  auto* reminderId = member(params, "id");
  auto* fields = member(params, "fields");
  if (!isString(reminderId) || !isObject(fields)) {
    out_.fail(id, "invalidParams", "id and fields are required");
    return;
  }
  if (auto field = impossibleDate(*fields)) {
    out_.fail(id, "invalidParams", *field + " is not a possible date");
    return;
  }
  auto reminder = refreshedReminder(id, reminderId->get<std::string>());
  // refreshedReminder has already sent the failure; replying here would answer the request twice.
  if (!reminder) return;
  if (isRecurring(*reminder) && !allowsRecurring(params)) {
    out_.fail(id, "recurringNotWritable", "refusing to write to a recurring reminder");
    return;
  }
  // A reminder without a list, or whose list is gone, is refused as read-only too, and the message
  // then says "list" in place of a title.
  auto list = reminder->calendarId ? calendar(store_, *reminder->calendarId) : std::nullopt;
  if (!list || !list->allowsContentModifications) {
    out_.fail(id, "readOnlyCalendar", (list ? list->title : "list") + " is read-only");
    return;
  }
  // A caller that leaves out expectedLastModified, or sends null, gets no such check.
  if (!lastModifiedMatches(*reminder, member(params, "expectedLastModified"))) {
    out_.fail(id, "conflict", "reminder changed since it was read");
    return;
  }
  if (Status applied = applyFields(*fields, *reminder, store_); !applied.ok()) {
    logApplyFailure(id, applied);
    out_.fail(id, applyErrorCode(applied), COULD_NOT_APPLY);
    return;
  }
  saveAndReply(id, *reminder);
}

void TasklistBridge::deleteReminder(const std::string& id, const Json& params) {
  auto* reminderId = member(params, "id");
  if (!isString(reminderId)) {
    out_.fail(id, "invalidParams", "id is required");
    return;
  }
  // Refreshing first lets the checks below judge the store's current state, including a reminder
  // that is already gone.
  store_.refresh();
  auto reminder = store_.reminder(reminderId->get<std::string>());
  // Deleting what is gone succeeds, so a request can be repeated; alreadyAbsent tells the two
  // outcomes apart.
  if (!reminder) {
    out_.ok(id, {{"deleted", true}, {"alreadyAbsent", true}});
    return;
  }
  if (isRecurring(*reminder) && !allowsRecurring(params)) {
    out_.fail(id, "recurringNotWritable", "refusing to delete a recurring reminder");
    return;
  }
  if (!lastModifiedMatches(*reminder, member(params, "expectedLastModified"))) {
    out_.fail(id, "conflict", "reminder changed since it was read");
    return;
  }
  // Unlike update, delete does not look up the list: a read-only one is reported by remove, whose
  // readOnly status becomes readOnlyCalendar.
  if (Status removed = store_.remove(*reminder); !removed.ok()) {
    out_.fail(id, saveErrorCode(removed), removed.message());
    return;
  }
  out_.ok(id, {{"deleted", true}});
}

}  // namespace tasklist
