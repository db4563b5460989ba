#include "tasklist-bridge/recurrence_encoding.h"

#include <cmath>

namespace tasklist {
namespace {

// Whole values are written without a fraction (-900, not -900.0).
Json number(double value) {
  if (std::isfinite(value) && value == std::trunc(value) && std::fabs(value) < 9e15) {
    return static_cast<int64_t>(value);
  }
  return value;
}

}  // namespace

std::string frequencyName(int frequency) {
  switch (frequency) {
    case frequency::DAILY:
      return "daily";
    case frequency::WEEKLY:
      return "weekly";
    case frequency::MONTHLY:
      return "monthly";
    case frequency::YEARLY:
      return "yearly";
    default:
      return "unknown";
  }
}

Json encodeRecurrence(const RecurrenceRule& rule) {
  Json object = {{"frequency", frequencyName(rule.frequency)}, {"interval", rule.interval}};
  if (rule.daysOfTheWeek) {
    Json days = Json::array();
    for (const auto& d : *rule.daysOfTheWeek) {
      days.push_back({{"day", d.dayOfTheWeek}, {"weekNumber", d.weekNumber}});
    }
    object["daysOfTheWeek"] = std::move(days);
  }
  auto putList = [&](const char* key, const std::optional<std::vector<int64_t>>& list) {
    if (list) object[key] = *list;
  };
  putList("daysOfTheMonth", rule.daysOfTheMonth);
  putList("monthsOfTheYear", rule.monthsOfTheYear);
  putList("weeksOfTheYear", rule.weeksOfTheYear);
  putList("daysOfTheYear", rule.daysOfTheYear);
  putList("setPositions", rule.setPositions);
  object["firstDayOfTheWeek"] = rule.firstDayOfTheWeek;
  if (rule.end) {
    if (rule.end->endDate) {
      object["end"] = {{"endDate", isoText(*rule.end->endDate)}};
    } else if (rule.end->occurrenceCount > 0) {
      object["end"] = {{"occurrenceCount", rule.end->occurrenceCount}};
    }
  }
  return object;
}

Json encodeAlarm(const Alarm& alarm) {
  Json object = {{"absoluteDate", iso(alarm.absoluteDate)},
                 {"relativeOffset", number(alarm.relativeOffset)},
                 {"proximity", alarm.proximity == proximity::LEAVE   ? "leave"
                               : alarm.proximity == proximity::ENTER ? "enter"
                                                                     : "none"},
                 {"location", nullptr}};
  if (alarm.location) {
    Json location = {{"title", alarm.location->title.value_or("")},
                     {"radius", number(alarm.location->radius)}};
    if (alarm.location->geo) {
      location["latitude"] = alarm.location->geo->latitude;
      location["longitude"] = alarm.location->geo->longitude;
    }
    object["location"] = std::move(location);
  }
  return object;
}

}  // namespace tasklist
