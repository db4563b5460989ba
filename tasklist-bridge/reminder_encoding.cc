#include "tasklist-bridge/reminder_encoding.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "tasklist-bridge/recurrence_encoding.h"

namespace tasklist {
namespace {

Json orNull(const std::optional<std::string>& text) {
  return text ? Json(*text) : Json(nullptr);
}

std::string sourceTypeName(int type) {
  switch (type) {
    case source_type::LOCAL:
      return "local";
    case source_type::EXCHANGE:
      return "exchange";
    case source_type::CALDAV:
      return "calDAV";
    case source_type::MOBILEME:
      return "mobileMe";
    case source_type::SUBSCRIBED:
      return "subscribed";
    case source_type::BIRTHDAY:
      return "birthday";
    default:
      return "unknown";
  }
}

}  // namespace

void encodeReminder(nexil::JsonWriter& out, const Reminder& r) {
  auto text = [&](const char* key, const std::optional<std::string>& value) {
    out.key(key);
    value ? out.string(*value) : out.null();
  };
  auto time = [&](const char* key, const std::optional<Timestamp>& value) {
    out.key(key);
    value ? out.string(isoText(*value)) : out.null();
  };
  const bool recurs = r.recurrenceRules && !r.recurrenceRules->empty();
  // Keys in ascending order.
  out.beginObject().key("alarms").beginArray();
  if (r.alarms) {
    for (const auto& alarm : *r.alarms) encodeAlarm(out, alarm);
  }
  out.endArray();
  text("calendarId", r.calendarId);
  time("completionDate", r.completionDate);
  time("creationDate", r.creationDate);
  encodeComponents(out.key("dueDate"), r.dueDate);
  text("externalId", r.externalId);
  out.key("hasAlarms").boolean(r.hasAlarms);
  out.key("id").string(r.id);
  out.key("isCompleted").boolean(r.isCompleted);
  time("lastModified", r.lastModified);
  text("notes", r.notes);
  out.key("priority").number(r.priority);
  out.key("recurrence");
  if (recurs) {
    encodeRecurrence(out, r.recurrenceRules->front());
  } else {
    out.null();
  }
  out.key("recurrenceRuleCount").number(recurs ? r.recurrenceRules->size() : 0);
  encodeComponents(out.key("startDate"), r.startDate);
  out.key("title").string(r.title.value_or(""));
  text("url", r.url);
  out.endObject();
}

std::string encodeReminder(const Reminder& reminder) {
  nexil::JsonWriter out;
  encodeReminder(out, reminder);
  return out.take();
}

Json encodeCalendar(const ReminderList& list) {
  return {
      {"id", list.id},
      {"title", list.title},
      {"color", orNull(hexColor(list.color))},
      {"sourceId", list.source ? Json(list.source->identifier) : Json(nullptr)},
      {"sourceTitle", list.source ? Json(list.source->title) : Json(nullptr)},
      {"sourceType", list.source ? sourceTypeName(list.source->type) : "unknown"},
      {"allowsContentModifications", list.allowsContentModifications},
      {"isImmutable", list.isImmutable},
  };
}

std::optional<std::string> hexColor(const std::optional<std::vector<double>>& components) {
  if (!components || components->size() < 3) return std::nullopt;
  int rgb[3];
  for (int i = 0; i < 3; ++i) {
    double c = (*components)[i];
    if (!std::isfinite(c)) return std::nullopt;
    // Halves away from zero; a component outside 0..1 is held to the ends.
    rgb[i] = static_cast<int>(std::clamp(std::round(c * 255), 0.0, 255.0));
  }
  char text[8];
  std::snprintf(text, sizeof text, "#%02X%02X%02X", rgb[0], rgb[1], rgb[2]);
  return text;
}

}  // namespace tasklist
