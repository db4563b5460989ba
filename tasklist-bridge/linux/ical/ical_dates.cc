/*
 * Turns date records into iCalendar time values and checks a reminder's dates before it is saved.
 * asIcalTime is the strict test the rest builds on: it gives a value only for a valid day, alone
 * or with a complete time. writtenTime falls back from it to the bare day, and startInDueKind and
 * datesProblem work on that result, so dates are compared as the file will hold them.
 * componentsText and parseComponentsText carry a record as text, including what asIcalTime
 * refuses.
 */
#include "tasklist-bridge/linux/ical/ical_dates.h"

#include <chrono>
#include <cstdlib>
#include <sstream>

#include "tasklist-bridge/linux/ical/ical_time.h"
#include "tasklist-bridge/time_zones.h"

namespace tasklist {

std::string componentsText(const DateComponents& c) {
  std::ostringstream out;
  auto put = [&](const char* key, const std::optional<int64_t>& v) {
    if (v) out << (out.tellp() > 0 ? " " : "") << key << "=" << *v;
  };
  put("y", c.year);
  put("m", c.month);
  put("d", c.day);
  put("hh", c.hour);
  put("mm", c.minute);
  put("ss", c.second);
  if (c.timeZone) out << (out.tellp() > 0 ? " " : "") << "tz=" << *c.timeZone;
  std::string text = out.str();
  return text.empty() ? "none" : text;
}

// A field without '=' or with a value that is not a number rejects the whole text, while an
// unknown time zone or an unknown numeric key is skipped: "y=2025 q=7" gives just the year,
// "y=2025 m=x" gives nothing.
std::optional<DateComponents> parseComponentsText(const std::string& text) {
  DateComponents c;
  if (text == "none") return c;
  std::istringstream in(text);
  for (std::string field; in >> field;) {
    auto eq = field.find('=');
    if (eq == std::string::npos) return std::nullopt;
    std::string key = field.substr(0, eq), value = field.substr(eq + 1);
    if (key == "tz") {
      if (isKnownTimeZone(value)) c.timeZone = value;
      continue;
    }
    char* end = nullptr;
    long long n = std::strtoll(value.c_str(), &end, 10);
    // An empty value leaves end at the terminator, as a good number does, so it needs its own
    // test.
    if (value.empty() || *end) return std::nullopt;
    if (key == "y") {
      c.year = n;
    } else if (key == "m") {
      c.month = n;
    } else if (key == "d") {
      c.day = n;
    } else if (key == "hh") {
      c.hour = n;
    } else if (key == "mm") {
      c.minute = n;
    } else if (key == "ss") {
      c.second = n;
    }
  }
  return c;
}

std::optional<icaltimetype> asIcalTime(const DateComponents& c) {
  if (!c.year || !c.month || !c.day) return std::nullopt;
  // The hour decides the kind. With one, minute and second must both be set: 9:30 without a second
  // has no exact value.
  bool dateOnly = !c.hour;
  if (dateOnly && c.timeZone) return std::nullopt;  // a DATE has no zone
  if (dateOnly && (c.minute || c.second)) return std::nullopt;
  if (!dateOnly && (!c.minute || !c.second)) return std::nullopt;
  using namespace std::chrono;
  // The ranges are checked on the 64-bit values, before the casts below could wrap a huge number
  // into a plausible one.
  if (*c.year < 1 || *c.year > 9999 || *c.month < 1 || *c.month > 12 || *c.day < 1 || *c.day > 31) {
    return std::nullopt;
  }
  // Catches days the month lacks: 2025-02-30 passes the ranges above and stops here.
  if (!year_month_day(year(static_cast<int>(*c.year)), month(static_cast<unsigned>(*c.month)),
                      day(static_cast<unsigned>(*c.day)))
           .ok()) {
    return std::nullopt;
  }
  if (!dateOnly && (*c.hour < 0 || *c.hour > 23 || *c.minute < 0 || *c.minute > 59 ||
                    *c.second < 0 || *c.second > 59)) {
    return std::nullopt;
  }
  icaltimetype t = icaltime_null_time();
  t.year = static_cast<int>(*c.year);
  t.month = static_cast<int>(*c.month);
  t.day = static_cast<int>(*c.day);
  t.is_date = dateOnly;
  if (!dateOnly) {
    t.hour = static_cast<int>(*c.hour);
    t.minute = static_cast<int>(*c.minute);
    t.second = static_cast<int>(*c.second);
    // Any other zone is not stored in the result, so callers must take it from the record.
    if (c.timeZone == "UTC") t.zone = icaltimezone_get_utc_timezone();
  }
  return t;
}

// With ours "y=2025 m=3 d=5 mm=10", a DATE of 2025-03-05 still matches; once it has become
// 2025-03-06 the answer is false.
bool refines(const DateComponents& ours, const std::optional<icaltimetype>& standard,
             bool isStart) {
  auto approximation =
      asIcalTime(DateComponents{.year = ours.year, .month = ours.month, .day = ours.day});
  if (!approximation) return !standard;
  if (!standard || standard->year != approximation->year ||
      standard->month != approximation->month || standard->day != approximation->day) {
    return false;
  }
  if (icaltime_is_date(*standard)) return true;
  return isStart && !ours.hour && standard->hour == 0 && standard->minute == 0 &&
         standard->second == 0;
}

namespace {

// The DUE or DTSTART value written for the record: itself where iCalendar
// holds it, else a DATE of its day (beside our own property), else none.
std::optional<icaltimetype> writtenTime(const DateComponents& c) {
  if (auto exact = asIcalTime(c)) return exact;
  return asIcalTime(DateComponents{.year = c.year, .month = c.month, .day = c.day});
}

int64_t secondsOf(const icaltimetype& time, const DateComponents& c) {
  // writtenTime may have cut a record with a zone down to its day, and a DATE is counted without
  // one.
  icaltimezone* zone = c.timeZone && !icaltime_is_date(time) ? systemZone(*c.timeZone) : nullptr;
  return secondsSinceEpoch(time, zone);
}

}  // namespace

std::optional<DateComponents> startInDueKind(const DateComponents& start,
                                             const DateComponents& due) {
  auto dueTime = writtenTime(due);
  auto startTime = writtenTime(start);
  if (!dueTime || !startTime || icaltime_is_date(*dueTime) == icaltime_is_date(*startTime)) {
    return std::nullopt;
  }
  // A start of 2025-03-08 14:30 beside an all-day due becomes 2025-03-08; an all-day start beside
  // a due at 09:00 Europe/Berlin becomes 2025-03-08 00:00:00 Europe/Berlin.
  DateComponents day{.year = start.year, .month = start.month, .day = start.day};
  if (icaltime_is_date(*dueTime)) return day;
  day.hour = day.minute = day.second = 0;
  day.timeZone = due.timeZone;
  return asIcalTime(day) ? std::optional(day) : std::nullopt;
}

std::optional<std::string> datesProblem(const Reminder& after, const Reminder* before) {
  if (before && after.dueDate == before->dueDate && after.startDate == before->startDate) {
    return std::nullopt;  // what another program wrote is its own affair
  }
  if (!after.dueDate || !after.startDate) return std::nullopt;
  const DateComponents startWritten =
      startInDueKind(*after.startDate, *after.dueDate).value_or(*after.startDate);
  auto due = writtenTime(*after.dueDate);
  auto start = writtenTime(startWritten);
  if (!due || !start) return std::nullopt;
  // Equal is allowed: an all-day due of 2025-03-08 accepts a start at 14:30 that day, because the
  // start is written as the same date.
  if (secondsOf(*due, *after.dueDate) < secondsOf(*start, startWritten)) {
    return "dueDate must not be before startDate";
  }
  return std::nullopt;
}

Status readyToWrite(Reminder& reminder, const Reminder* before, Timestamp now) {
  // Checked first, so a refused reminder is returned unchanged.
  if (auto problem = datesProblem(reminder, before)) return Status::invalid(*problem);
  dateNewCompletion(reminder, before, now);
  return {};
}

}  // namespace tasklist
