/*
 * Turns reminders and reminder lists into JSON objects, writing straight into the caller's
 * JsonWriter so that one reply can hold many of them. The string overloads wrap the same code
 * around a fresh writer. A reminder hands its alarms and first recurrence rule to the recurrence
 * encoders and its dates to the date helpers, and a list gets its colour through hexColor. Keys
 * are written by hand in ascending order, so a new one has to go in at its sorted place.
 */
#include "tasklist-bridge/reminder_encoding.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "tasklist-bridge/recurrence_encoding.h"

namespace tasklist {
namespace {

std::string sourceTypeName(SourceType type) {
  switch (type) {
    case SourceType::local:
      return "local";
    case SourceType::exchange:
      return "exchange";
    case SourceType::calDAV:
      return "calDAV";
    case SourceType::mobileMe:
      return "mobileMe";
    case SourceType::subscribed:
      return "subscribed";
    case SourceType::birthday:
      return "birthday";
    case SourceType::unknown:
      return "unknown";
  }
  return "unknown";
}

}  // namespace

void encodeReminder(nexil::JsonWriter& out, const Reminder& r) {
  // The key goes out before the value is looked at, so an unset value still yields key and null. A
  // value that is set but empty stays "".
  auto text = [&](const char* key, const std::optional<std::string>& value) {
    out.key(key);
    value ? out.string(*value) : out.null();
  };
  auto time = [&](const char* key, const std::optional<Timestamp>& value) {
    out.key(key);
    value ? out.string(isoChars(*value).view()) : out.null();
  };
  // An empty vector of rules counts as no recurrence, which also keeps front() below from being
  // called on an empty vector.
  const bool recurs = r.recurrenceRules && !r.recurrenceRules->empty();
  // Keys in ascending order.
  out.beginObject().key("alarms").beginArray();
  // Unset and empty alarms both come out as [].
  if (r.alarms) {
    for (const auto& alarm : *r.alarms) encodeAlarm(out, alarm);
  }
  out.endArray();
  text("calendarId", r.calendarId);
  time("completionDate", r.completionDate);
  time("creationDate", r.creationDate);
  encodeComponents(out.key("dueDate"), r.dueDate);
  text("externalId", r.externalId);
  // Taken from the reminder's own flag, not worked out from the alarms array, so the two can
  // differ.
  out.key("hasAlarms").boolean(r.hasAlarms);
  out.key("id").string(r.id);
  out.key("isCompleted").boolean(r.isCompleted);
  time("lastModified", r.lastModified);
  text("notes", r.notes);
  out.key("priority").number(r.priority);
  out.key("recurrence");
  if (recurs) {
    // Only the first rule is written; recurrenceRuleCount tells the reader about the rest. Three
    // rules give the first one and a count of 3.
    encodeRecurrence(out, r.recurrenceRules->front());
  } else {
    out.null();
  }
  out.key("recurrenceRuleCount").number(recurs ? r.recurrenceRules->size() : 0);
  encodeComponents(out.key("startDate"), r.startDate);
  // Both arms are string_view, so the title is not copied just to cover the unset case.
  out.key("title").string(r.title ? std::string_view(*r.title) : std::string_view());
  text("url", r.url);
  out.endObject();
}

std::string encodeReminder(const Reminder& reminder) {
  nexil::JsonWriter out;
  encodeReminder(out, reminder);
  return out.take();
}

void encodeCalendar(nexil::JsonWriter& out, const ReminderList& list) {
  out.beginObject().key("allowsContentModifications").boolean(list.allowsContentModifications);
  auto color = hexColor(list.color);
  out.key("color");
  color ? out.string(*color) : out.null();
  out.key("id").string(list.id);
  out.key("isImmutable").boolean(list.isImmutable);
  out.key("sourceId");
  // The three source keys hang on the same optional. Without a source, the id and title are null
  // but the type is the string "unknown".
  list.source ? out.string(list.source->identifier) : out.null();
  out.key("sourceTitle");
  list.source ? out.string(list.source->title) : out.null();
  out.key("sourceType").string(list.source ? sourceTypeName(list.source->type) : "unknown");
  out.key("title").string(list.title).endObject();
}

std::string encodeCalendar(const ReminderList& list) {
  nexil::JsonWriter out;
  encodeCalendar(out, list);
  return out.take();
}

std::optional<std::string> hexColor(const std::optional<std::vector<double>>& components) {
  // Grey plus alpha has two components and so gives no colour; CMYK plus alpha has five, and its
  // first three are used as they stand.
  if (!components || components->size() < 3) return std::nullopt;
  int rgb[3];
  for (int i = 0; i < 3; ++i) {
    double c = (*components)[i];
    // Tested before the cast below, because clamp lets NaN through and converting NaN to int is
    // undefined. For finite input, 0.5 gives 127.5, rounds to 128 and prints as 80; 1.2 gives 306
    // and is held to 255, FF.
    if (!std::isfinite(c)) return std::nullopt;
    // Halves away from zero; a component outside 0..1 is held to the ends.
    rgb[i] = static_cast<int>(std::clamp(std::round(c * 255), 0.0, 255.0));
  }
  // Room for "#", six hex digits and the terminating null; the clamp above keeps each component to
  // two digits.
  char text[8];
  std::snprintf(text, sizeof text, "#%02X%02X%02X", rgb[0], rgb[1], rgb[2]);
  return text;
}

}  // namespace tasklist
