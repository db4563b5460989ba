// listCalendars, listReminders and getReminder.
#include "protocol/json_number.h"
#include "tasklist-bridge/json_member.h"
#include "tasklist-bridge/listed_reminders.h"
#include "tasklist-bridge/reminder_encoding.h"
#include "tasklist-bridge/store_lookups.h"
#include "tasklist-bridge/tasklist_bridge.h"

namespace tasklist {
namespace {

constexpr int64_t DEFAULT_LIMIT = 5000;

// The ids when the value is an array of strings only; otherwise nothing.
std::optional<std::vector<std::string>> stringArray(const Json* value) {
  // A missing member arrives here as a null pointer and counts the same as a value that is not an
  // array. An empty array is different: it gives an empty vector, not nullopt.
  if (!value || !value->is_array()) return std::nullopt;
  std::vector<std::string> ids;
  for (const auto& element : *value) {
    // One element of another type voids the whole array: ["a", 3] gives nullopt, and listReminders
    // then reads all lists, not just "a".
    if (!element.is_string()) return std::nullopt;
    ids.push_back(element.get<std::string>());
  }
  return ids;
}

bool passesCompletedFilter(const Reminder& r, bool includeCompleted,
                           const std::optional<Timestamp>& completedSince) {
  // The two completion options never hide an open reminder.
  if (!r.isCompleted) return true;
  // The bound is inclusive, and a completed reminder with no completion date passes whatever
  // completedSince says.
  return includeCompleted &&
         (!completedSince || !r.completionDate || *r.completionDate >= *completedSince);
}

}  // namespace

void TasklistBridge::listCalendars(const std::string& id) {
  store_.refresh();
  auto reply = out_.beginReply(id);
  reply.beginObject().key("calendars").beginArray();
  for (const auto& list : store_.lists()) encodeCalendar(reply, list);
  out_.sendReply(std::move(reply.endArray().endObject()));
}

void TasklistBridge::listReminders(const std::string& id, const Json& params) {
  store_.refresh();
  std::optional<std::vector<std::string>> lists;
  if (auto ids = stringArray(member(params, "calendarIds"))) {
    // Makes the filter present before any id is looked up. Left as nullopt, it would mean all
    // lists to fetchReminders, so a request naming only unknown ids would return everything.
    lists.emplace();
    for (const auto& listId : *ids) {
      // Unknown ids are dropped silently; a mix of known and unknown ids reads the known lists.
      if (auto list = calendar(store_, listId)) lists->push_back(list->id);
    }
    if (lists->empty()) {
      out_.ok(id, {{"reminders", Json::array()}, {"truncated", false}});
      return;
    }
  }
  auto* include = member(params, "includeCompleted");
  // True unless the caller sends a real boolean false; an absent value or one of another type
  // counts as true.
  bool includeCompleted = !(include && include->is_boolean()) || include->get<bool>();
  auto completedSince = parseISO(member(params, "completedSince"));
  auto* limitParam = member(params, "limit");
  int64_t limit =
      limitParam ? nexil::wholeNumber(*limitParam).value_or(DEFAULT_LIMIT) : DEFAULT_LIMIT;
  // A negative limit is answered as 0.
  auto cap = static_cast<size_t>(std::max<int64_t>(limit, 0));

  // Fetched before the reply starts. The lambda below captures this shared pointer by reference,
  // so the reminders stay alive while it writes them.
  const auto reminders = fetchReminders(store_, lists);
  out_.streamReply(id, [&](nexil::JsonWriter& reply) {
    reply.beginObject().key("reminders").beginArray();
    const size_t kept = encodeListed(
        reply, *reminders,
        [&](const Reminder& r) { return passesCompletedFilter(r, includeCompleted, completedSince); },
        cap);
    // A count equal to the cap is not truncated: with a cap of 2, a kept of 2 gives false and 3
    // gives true.
    reply.endArray().key("truncated").boolean(kept > cap).endObject();
  });
}

void TasklistBridge::getReminder(const std::string& id, const Json& params) {
  auto* reminderId = member(params, "id");
  if (!reminderId || !reminderId->is_string()) {
    out_.fail(id, "invalidParams", "id is required");
    return;
  }
  // On a miss refreshedReminder has already sent the notFound reply, so a reply here would be a
  // second one for the same id.
  if (auto reminder = refreshedReminder(id, reminderId->get<std::string>())) {
    replyWithReminder(id, *reminder);
  }
}

void TasklistBridge::replyWithReminder(const std::string& id, const Reminder& reminder) {
  auto reply = out_.beginReply(id);
  encodeReminder(reply.beginObject().key("reminder"), reminder);
  out_.sendReply(std::move(reply.endObject()));
}

std::optional<Reminder> TasklistBridge::refreshedReminder(const std::string& id,
                                                          const std::string& reminderId) {
  // Refreshing first lets the look-up see changes made outside the bridge.
  store_.refresh();
  auto reminder = store_.reminder(reminderId);
  if (!reminder) out_.fail(id, "notFound", "no reminder with id " + reminderId);
  return reminder;
}

}  // namespace tasklist
