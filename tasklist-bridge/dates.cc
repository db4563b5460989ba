/*
 * Converts timestamps to and from ISO 8601 text, and loose date components to and from JSON.
 * Timestamps are written in UTC with milliseconds by isoChars, which isoText and iso build on;
 * parseISO reads such text back and also accepts other offsets. Components take a separate path in
 * which any field may be absent. decodeComponents drops fields it cannot read but does not check
 * ranges, so isPossibleDate has to be asked before decoded parts are used as a calendar date.
 */
#include "tasklist-bridge/dates.h"

#include <algorithm>
#include <cstdio>

#include "protocol/json_number.h"
#include "tasklist-bridge/time_zones.h"

namespace tasklist {
namespace {

using namespace std::chrono;

// Reads exactly `count` ASCII digits at text[pos].
std::optional<int> digits(const std::string& text, size_t pos, size_t count) {
  // A position past the end gives nothing, here and in charAt, so parseISO can probe fixed columns
  // without checking the length first.
  if (pos + count > text.size()) return std::nullopt;
  int value = 0;
  for (size_t i = pos; i < pos + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

bool charAt(const std::string& text, size_t pos, char c) {
  return pos < text.size() && text[pos] == c;
}

// "Z", or "+HH:MM" / "-HH:MM" ending the text; the offset east of UTC.
std::optional<minutes> parseOffset(const std::string& text, size_t pos) {
  if (pos + 1 == text.size() && (text[pos] == 'Z' || text[pos] == 'z')) return minutes(0);
  // The offset must end the text exactly, so trailing characters are refused, and so is a text
  // with no offset at all.
  if (pos + 6 != text.size() || (text[pos] != '+' && text[pos] != '-')) return std::nullopt;
  auto hh = digits(text, pos + 1, 2);
  auto mm = digits(text, pos + 4, 2);
  if (!hh || !mm || !charAt(text, pos + 3, ':') || *hh > 23 || *mm > 59) return std::nullopt;
  minutes offset = hours(*hh) + minutes(*mm);
  return text[pos] == '-' ? -offset : offset;
}

// A missing key and a value that is not a whole number look the same to the caller: nothing.
std::optional<int64_t> integralField(const Json& object, const char* key) {
  auto value = object.find(key);
  if (value == object.end()) return std::nullopt;
  return nexil::wholeNumber(*value);
}

}  // namespace

IsoChars isoChars(Timestamp timestamp) {
  // floor rounds towards the past, so the time of day is never negative: 1 ms before 1970 becomes
  // 1969-12-31 at 23:59:59.999.
  auto day = floor<days>(timestamp);
  year_month_day date(day);
  hh_mm_ss time(timestamp - day);
  const int year = static_cast<int>(date.year());
  const auto month = static_cast<unsigned>(date.month());
  const auto dayOfMonth = static_cast<unsigned>(date.day());
  const long long h = time.hours().count(), m = time.minutes().count(),
                  sec = time.seconds().count(), ms = time.subseconds().count();
  IsoChars chars{};
  // Such years do not fit the four columns of the fixed pattern below, so snprintf lets the text
  // widen.
  if (year < 0 || year > 9999) {
    const int written =
        std::snprintf(chars.text, sizeof chars.text, "%04d-%02u-%02uT%02lld:%02lld:%02lld.%03lldZ",
                      year, month, dayOfMonth, h, m, sec, ms);
    // snprintf returns the length it wanted, which may exceed what it stored; the size is capped
    // at the characters really in the buffer.
    chars.size = written < 0 ? 0 : std::min(static_cast<size_t>(written), sizeof chars.text - 1);
    return chars;
  }
  // The common case by hand: it runs for every date of every reminder listed.
  constexpr std::string_view PATTERN = "0000-00-00T00:00:00.000Z";
  std::copy(PATTERN.begin(), PATTERN.end(), chars.text);
  chars.size = PATTERN.size();
  // Fills the columns from right to left, so short values keep leading zeros: put(20, 3, 7) writes
  // "007". The value must not be negative, which the floor and the year check ensure.
  auto put = [&](size_t at, size_t width, long long value) {
    for (size_t i = at + width; i-- > at; value /= 10)
      chars.text[i] = static_cast<char>('0' + value % 10);
  };
  put(0, 4, year);
  put(5, 2, month);
  put(8, 2, dayOfMonth);
  put(11, 2, h);
  put(14, 2, m);
  put(17, 2, sec);
  put(20, 3, ms);
  return chars;
}

std::string isoText(Timestamp timestamp) {
  return std::string(isoChars(timestamp).view());
}

Json iso(const std::optional<Timestamp>& timestamp) {
  return timestamp ? Json(isoText(*timestamp)) : Json(nullptr);
}

// A null pointer, a value that is not a string and malformed text all give nothing. Date, time to
// the second and offset are required; only the fraction is optional.
std::optional<Timestamp> parseISO(const Json* value) {
  if (!value || !value->is_string()) return std::nullopt;
  const std::string& text = value->get_ref<const std::string&>();
  auto y = digits(text, 0, 4), mo = digits(text, 5, 2), d = digits(text, 8, 2);
  auto h = digits(text, 11, 2), mi = digits(text, 14, 2), s = digits(text, 17, 2);
  if (!y || !mo || !d || !h || !mi || !s || !charAt(text, 4, '-') || !charAt(text, 7, '-') ||
      !(charAt(text, 10, 'T') || charAt(text, 10, 't')) || !charAt(text, 13, ':') ||
      !charAt(text, 16, ':')) {
    return std::nullopt;
  }
  year_month_day date{year(*y), month(static_cast<unsigned>(*mo)), day(static_cast<unsigned>(*d))};
  // Digits in the right columns can still name no real day: 2024-02-30 is refused here, and so is
  // a leap second written as 60.
  if (!date.ok() || *h > 23 || *mi > 59 || *s > 59) return std::nullopt;

  size_t pos = 19;
  int64_t millis = 0;
  if (charAt(text, pos, '.')) {
    size_t start = ++pos;
    // The first digit counts tenths, so ".5" is 500 ms. After three digits the scale reaches 0 and
    // further ones add nothing: ".1239" is 123 ms.
    int64_t scale = 100;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      millis += (text[pos] - '0') * scale;  // digits past the millisecond are cut
      scale /= 10;
      ++pos;
    }
    if (pos == start) return std::nullopt;
  }
  auto offset = parseOffset(text, pos);
  if (!offset) return std::nullopt;
  // The text states local time, so the offset east of UTC is subtracted: 2024-01-01T01:00:00+02:00
  // is 23:00 UTC on the day before.
  return sys_days(date) + hours(*h) + minutes(*mi) + seconds(*s) + milliseconds(millis) - *offset;
}

void encodeComponents(nexil::JsonWriter& out, const std::optional<DateComponents>& components) {
  if (!components) {
    out.null();
    return;
  }
  auto put = [&](const char* key, const std::optional<int64_t>& field) {
    if (field) out.key(key).number(*field);
  };
  // Keys in ascending order.
  out.beginObject();
  put("d", components->day);
  // Written even when no time is set. The hour alone decides it: minutes without an hour go out
  // beside false, and decodeComponents would then ignore them.
  out.key("hasTime").boolean(components->hour.has_value());
  put("hh", components->hour);
  put("m", components->month);
  put("mm", components->minute);
  put("ss", components->second);
  if (components->timeZone) out.key("timeZone").string(*components->timeZone);
  put("y", components->year);
  out.endObject();
}

std::string encodeComponents(const std::optional<DateComponents>& components) {
  nexil::JsonWriter out;
  encodeComponents(out, components);
  return out.take();
}

bool isPossibleDate(const DateComponents& c) {
  auto within = [](const std::optional<int64_t>& v, int64_t low, int64_t high) {
    return !v || (*v >= low && *v <= high);
  };
  // Absent fields pass. The ranges come first because they also keep the narrowing casts below
  // from changing a value.
  if (!within(c.year, 1, 9999) || !within(c.month, 1, 12) || !within(c.day, 1, 31) ||
      !within(c.hour, 0, 23) || !within(c.minute, 0, 59) || !within(c.second, 0, 59)) {
    return false;
  }
  // Without both month and day there is no calendar check, so day 31 with no month passes.
  if (!c.month || !c.day) return true;
  // An unknown year may be a leap year.
  int y = c.year ? static_cast<int>(*c.year) : 2000;
  // Month 2 with day 29 passes for 2024 or with no year, but not for 2023.
  return year_month_day(year(y), month(static_cast<unsigned>(*c.month)),
                        day(static_cast<unsigned>(*c.day)))
      .ok();
}

std::optional<DateComponents> decodeComponents(const Json* value) {
  if (!value || !value->is_object()) return std::nullopt;
  const Json& object = *value;
  DateComponents components;
  components.year = integralField(object, "y");
  components.month = integralField(object, "m");
  components.day = integralField(object, "d");

  auto hasTime = object.find("hasTime");
  // A boolean hasTime wins over the fields: false with "hh" 9 gives no time. Without a boolean
  // there, the mere presence of "hh" decides.
  bool withTime = hasTime != object.end() && hasTime->is_boolean() ? hasTime->get<bool>()
                                                                   : object.contains("hh");
  if (withTime) {
    // Once there is a time its three parts are all set, with 0 for one missing or unreadable: "hh"
    // 9 alone becomes 09:00:00.
    components.hour = integralField(object, "hh").value_or(0);
    components.minute = integralField(object, "mm").value_or(0);
    components.second = integralField(object, "ss").value_or(0);
  }
  if (auto zone = object.find("timeZone"); zone != object.end() && zone->is_string()) {
    const auto& name = zone->get_ref<const std::string&>();
    // An unknown zone name is left out and the other components are kept.
    if (isKnownTimeZone(name)) components.timeZone = name;
  }
  return components;
}

}  // namespace tasklist
