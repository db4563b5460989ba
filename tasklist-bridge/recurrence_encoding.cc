/*
 * Turns recurrence rules and alarms into JSON objects. The overloads that take a JsonWriter append
 * to a reply already being built, which is how a reminder embeds them; those that return a string
 * run the same code over a fresh writer. A rule leaves out the keys it has no value for, while an
 * alarm writes its top-level keys every time, with null for a missing date or location.
 */
#include "tasklist-bridge/recurrence_encoding.h"

#include <cmath>

namespace tasklist {
namespace {

// Whole values are written without a fraction (-900, not -900.0).
void number(nexil::JsonWriter& out, double value) {
  // Below 9e15, under 2^53, a whole double converts to int64_t exactly. Larger values stay
  // doubles, since casting one beyond the int64_t range is undefined. So -900.0 is written as
  // -900, and 0.5 takes the other branch.
  if (std::isfinite(value) && value == std::trunc(value) && std::fabs(value) < 9e15) {
    out.number(static_cast<int64_t>(value));
  } else {
    out.number(value);
  }
}

template <typename Encode, typename Value>
std::string text(Encode encode, const Value& value) {
  nexil::JsonWriter out;
  encode(out, value);
  return out.take();
}

}  // namespace

std::string frequencyName(Frequency frequency) {
  switch (frequency) {
    case Frequency::daily:
      return "daily";
    case Frequency::weekly:
      return "weekly";
    case Frequency::monthly:
      return "monthly";
    case Frequency::yearly:
      return "yearly";
    case Frequency::other:
      return "unknown";
  }
  // Reached only by a value outside the enumerators. With no default case, a compiler can still
  // warn when a new enumerator is not handled.
  return "unknown";
}

// Keys in ascending order, here and in the alarm.
void encodeRecurrence(nexil::JsonWriter& out, const RecurrenceRule& rule) {
  // An unset list writes no key at all, while a list that is set but empty writes [].
  auto putList = [&](const char* key, const std::optional<std::vector<int64_t>>& list) {
    if (!list) return;
    out.key(key).beginArray();
    for (int64_t n : *list) out.number(n);
    out.endArray();
  };
  out.beginObject();
  putList("daysOfTheMonth", rule.daysOfTheMonth);
  if (rule.daysOfTheWeek) {
    out.key("daysOfTheWeek").beginArray();
    for (const auto& d : *rule.daysOfTheWeek) {
      out.beginObject().key("day").number(d.dayOfTheWeek);
      out.key("weekNumber").number(d.weekNumber).endObject();
    }
    out.endArray();
  }
  putList("daysOfTheYear", rule.daysOfTheYear);
  // An end date wins over a count when both are set. With no date and a count of 0 or less, "end"
  // is left out, as for a rule with no end.
  if (rule.end && rule.end->endDate) {
    out.key("end")
        .beginObject()
        .key("endDate")
        .string(isoChars(*rule.end->endDate).view())
        .endObject();
  } else if (rule.end && rule.end->occurrenceCount > 0) {
    out.key("end").beginObject().key("occurrenceCount").number(rule.end->occurrenceCount);
    out.endObject();
  }
  out.key("firstDayOfTheWeek").number(rule.firstDayOfTheWeek);
  out.key("frequency").string(frequencyName(rule.frequency));
  out.key("interval").number(rule.interval);
  putList("monthsOfTheYear", rule.monthsOfTheYear);
  putList("setPositions", rule.setPositions);
  putList("weeksOfTheYear", rule.weeksOfTheYear);
  out.endObject();
}

std::string encodeRecurrence(const RecurrenceRule& rule) {
  return text([](auto& out, const auto& r) { encodeRecurrence(out, r); }, rule);
}

void encodeAlarm(nexil::JsonWriter& out, const Alarm& alarm) {
  out.beginObject().key("absoluteDate");
  alarm.absoluteDate ? out.string(isoChars(*alarm.absoluteDate).view()) : out.null();
  out.key("location");
  if (alarm.location) {
    out.beginObject();
    // Latitude and longitude appear together or not at all; radius and title are written for any
    // location, an unset title as "".
    if (alarm.location->geo) {
      out.key("latitude").number(alarm.location->geo->latitude);
      out.key("longitude").number(alarm.location->geo->longitude);
    }
    out.key("radius");
    number(out, alarm.location->radius);
    out.key("title").string(alarm.location->title.value_or("")).endObject();
  } else {
    out.null();
  }
  out.key("proximity")
      .string(alarm.proximity == Proximity::leave   ? "leave"
              : alarm.proximity == Proximity::enter ? "enter"
                                                    : "none");
  // Written even when absoluteDate is set, so an alarm with a fixed date still carries its offset,
  // 0 by default.
  out.key("relativeOffset");
  number(out, alarm.relativeOffset);
  out.endObject();
}

std::string encodeAlarm(const Alarm& alarm) {
  return text([](auto& out, const auto& a) { encodeAlarm(out, a); }, alarm);
}

}  // namespace tasklist
