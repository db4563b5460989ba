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

Json encodeReminder(const Reminder& r) {
  Json object = {
      {"id", r.id},
      {"externalId", orNull(r.externalId)},
      {"calendarId", orNull(r.calendarId)},
      {"title", r.title.value_or("")},
      {"notes", orNull(r.notes)},
      {"url", orNull(r.url)},
      {"isCompleted", r.isCompleted},
      {"completionDate", iso(r.completionDate)},
      {"priority", r.priority},
      {"creationDate", iso(r.creationDate)},
      {"lastModified", iso(r.lastModified)},
      {"dueDate", encodeComponents(r.dueDate)},
      {"startDate", encodeComponents(r.startDate)},
      {"hasAlarms", r.hasAlarms},
      {"recurrence", nullptr},
      {"recurrenceRuleCount", 0},
      {"alarms", Json::array()},
  };
  if (r.recurrenceRules && !r.recurrenceRules->empty()) {
    object["recurrence"] = encodeRecurrence(r.recurrenceRules->front());
    object["recurrenceRuleCount"] = r.recurrenceRules->size();
  }
  if (r.alarms) {
    for (const auto& alarm : *r.alarms) object["alarms"].push_back(encodeAlarm(alarm));
  }
  return object;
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
