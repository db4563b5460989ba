/*
 * Reads a calendar holding one VTODO into a ParsedTask, and writes a changed reminder back by
 * patching the lines of the original text instead of printing libical's tree. Reading goes through
 * libical, with one look at the raw RRULE lines for what libical does not tell. Writing compares
 * the old and the new reminder, drops the lines of the properties that differ, and puts fresh ones
 * before END:VTODO. The result is parsed again and given up unless its fields match the wanted
 * ones. A new task takes the same path, starting from a skeleton. The only state kept between
 * calls is the zone cache, which has its own lock.
 */
#include "tasklist-bridge/linux/ical_task.h"

#include <libical/ical.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>

#include "tasklist-bridge/time_zones.h"

namespace tasklist {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Freeing a component frees the whole tree below it, so only the root is held this way; the
// properties and subcomponents taken from it are borrowed and must not outlive it.
struct ComponentFree {
  void operator()(icalcomponent* c) const { icalcomponent_free(c); }
};
using Component = std::unique_ptr<icalcomponent, ComponentFree>;

// A logical line: one property or BEGIN/END, with its folded continuation
// lines kept as they were.
struct Line {
  std::string raw;   // without its final line ending
  std::string name;  // upper case, up to the first ';' or ':'
};

std::string upper(std::string s) {
  // std::toupper is undefined for negative values, which plain chars of UTF-8 text can be, hence
  // the unsigned parameter.
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return s;
}

// Takes both LF and CR LF endings. The text before the first ';' or ':' becomes the name, so
// "DUE;VALUE=DATE:20250701" is named DUE; a line with neither is its own name. Blank lines are
// dropped.
std::vector<Line> splitLines(const std::string& text, const std::string& eol) {
  std::vector<Line> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    std::string physical = text.substr(start, end == std::string::npos ? end : end - start);
    if (!physical.empty() && physical.back() == '\r') physical.pop_back();
    start = end == std::string::npos ? text.size() : end + 1;
    if (!lines.empty() && !physical.empty() && (physical[0] == ' ' || physical[0] == '\t')) {
      // The leading space or tab stays in raw, so printing raw gives the continuation line again,
      // and dropping a Line drops its whole folded value.
      lines.back().raw += eol + physical;
      continue;
    }
    if (physical.empty()) continue;
    size_t stop = physical.find_first_of(";:");
    lines.push_back({physical, upper(physical.substr(0, stop))});
  }
  return lines;
}

// The unfolded RRULE lines of the VTODO, in order: libical drops WKST=MO
// when it writes a rule back out, so only the file says whether it was there.
std::vector<std::string> rawRules(const std::string& text) {
  std::vector<std::string> rules;
  // Depth is 1 among the VTODO's own lines, 2 inside a VALARM and 0 elsewhere. The RRULE lines of
  // a VTIMEZONE thus do not count; if they did, parseTaskFile would pair the task's rules with the
  // wrong texts.
  int depth = 0;
  for (const Line& line : splitLines(text, "")) {
    std::string raw = upper(line.raw);
    if (raw == "BEGIN:VTODO") {
      depth = 1;
    } else if (depth >= 1 && line.name == "BEGIN") {
      ++depth;
    } else if (depth >= 1 && line.name == "END") {
      --depth;
    } else if (depth == 1 && line.name == "RRULE") {
      rules.push_back(raw);
    }
  }
  return rules;
}

// Components that hold dates for the bridge but that iCalendar cannot hold
// (a month without a day, a minute without an hour) travel in these.
constexpr const char* X_DUE = "X-NEXIL-DUE-COMPONENTS";
constexpr const char* X_START = "X-NEXIL-START-COMPONENTS";

// --- Time ---

// Plain zone names from TZIDs, including libical's own prefixed ones.
std::string plainZoneName(std::string tzid) {
  static const std::string PREFIX = "/freeassociation.sourceforge.net/";
  // rfind from position 0 can match only at the start:
  // "/freeassociation.sourceforge.net/Europe/Berlin" becomes "Europe/Berlin", and other names pass
  // unchanged.
  if (tzid.rfind(PREFIX, 0) == 0) tzid = tzid.substr(PREFIX.size());
  return tzid;
}

icaltimezone* zoneNamed(const std::string& name) {
  // Built-in zones are looked up once each.
  static std::mutex mutex;
  static std::map<std::string, icaltimezone*> cache;
  std::lock_guard lock(mutex);
  // A name without a zone stays in the cache as null and is not tried again. The zones belong to
  // libical, so callers must neither free nor change them.
  auto [entry, added] = cache.try_emplace(name, nullptr);
  if (added && isKnownTimeZone(name))
    entry->second = icaltimezone_get_builtin_timezone(name.c_str());
  return entry->second;
}

Timestamp toTimestamp(icaltimetype t, const char* tzid) {
  // UTC is the fallback for a floating time and for a TZID without a known zone. With
  // TZID=Europe/Berlin, 20250701T093000 becomes 07:30:00 UTC.
  icaltimezone* zone = icaltimezone_get_utc_timezone();
  if (!icaltime_is_utc(t) && tzid) {
    if (icaltimezone* named = zoneNamed(plainZoneName(tzid))) zone = named;
  }
  return Timestamp(seconds(icaltime_as_timet_with_zone(t, zone)));
}

const char* tzidOf(icalproperty* prop) {
  icalparameter* tzid = icalproperty_get_first_parameter(prop, ICAL_TZID_PARAMETER);
  // The returned string belongs to the property's parameter and is valid only as long as that is.
  return tzid ? icalparameter_get_tzid(tzid) : nullptr;
}

std::optional<Timestamp> timestampProperty(icalcomponent* todo, icalproperty_kind kind) {
  icalproperty* prop = icalcomponent_get_first_property(todo, kind);
  if (!prop) return std::nullopt;
  icaltimetype t = icalvalue_get_datetime(icalproperty_get_value(prop));
  if (icaltime_is_null_time(t)) return std::nullopt;
  return toTimestamp(t, tzidOf(prop));
}

DateComponents componentsOf(icalproperty* prop, icaltimetype t) {
  DateComponents c{.year = t.year, .month = t.month, .day = t.day};
  // An empty hour is what marks an all-day date from here on; asIcalTime turns such a record back
  // into a DATE.
  if (icaltime_is_date(t)) return c;
  c.hour = t.hour;
  c.minute = t.minute;
  c.second = t.second;
  if (icaltime_is_utc(t)) {
    c.timeZone = "UTC";
  } else if (const char* tzid = tzidOf(prop)) {
    std::string name = plainZoneName(tzid);
    // A zone the system does not know is left out, and the record then holds a floating time.
    if (isKnownTimeZone(name)) c.timeZone = name;
  }
  return c;
}

// "y=2025 m=3 mm=5 tz=Europe/Berlin": only characters that need no escaping.
std::string componentsText(const DateComponents& c) {
  // Absent fields are skipped, and tellp is 0 until something is written, so no space comes first.
  // The key m is the month and mm the minute, as parseComponentsText expects.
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
  return out.str();
}

// One malformed field rejects the whole record, and dateOf then goes by the DUE or DTSTART alone.
// An unknown zone is merely left out, and an unknown key with a number is ignored.
std::optional<DateComponents> parseComponentsText(const std::string& text) {
  DateComponents c;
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
    // For "12x" strtoll stops at the x, so *end is not zero. For an empty value *end is zero as
    // well, which is why emptiness has a test of its own.
    if (value.empty() || *end) return std::nullopt;
    if (key == "y")
      c.year = n;
    else if (key == "m")
      c.month = n;
    else if (key == "d")
      c.day = n;
    else if (key == "hh")
      c.hour = n;
    else if (key == "mm")
      c.minute = n;
    else if (key == "ss")
      c.second = n;
  }
  return c;
}

// What a date-components record looks like in a DUE or DTSTART, when
// iCalendar can hold it at all.
std::optional<icaltimetype> asIcalTime(const DateComponents& c) {
  // Only two shapes pass: year, month and day alone, which give a DATE, or all six fields, which
  // give a DATE-TIME with or without a zone. 2025-07-01 with hour 9 but no minute gives none, and
  // addDate then falls back to the X- property.
  if (!c.year || !c.month || !c.day) return std::nullopt;
  bool dateOnly = !c.hour;
  if (dateOnly && c.timeZone) return std::nullopt;  // a DATE has no zone
  if (dateOnly && (c.minute || c.second)) return std::nullopt;
  if (!dateOnly && (!c.minute || !c.second)) return std::nullopt;
  icaltimetype t = icaltime_null_time();
  t.year = static_cast<int>(*c.year);
  t.month = static_cast<int>(*c.month);
  t.day = static_cast<int>(*c.day);
  t.is_date = dateOnly;
  if (!dateOnly) {
    t.hour = static_cast<int>(*c.hour);
    t.minute = static_cast<int>(*c.minute);
    t.second = static_cast<int>(*c.second);
    // Only UTC is set in the time itself, which libical prints with a final Z. Other zones are
    // added by dateProperty as a TZID parameter.
    if (c.timeZone == "UTC") t.zone = icaltimezone_get_utc_timezone();
  }
  return t;
}

std::optional<std::string> xValue(icalcomponent* todo, const char* name) {
  for (icalproperty* p = icalcomponent_get_first_property(todo, ICAL_X_PROPERTY); p;
       p = icalcomponent_get_next_property(todo, ICAL_X_PROPERTY)) {
    if (const char* x = icalproperty_get_x_name(p); x && std::string(x) == name) {
      // libical returns a temporary buffer here that its later calls reuse, so the value is copied
      // at once.
      const char* value = icalproperty_get_value_as_string(p);
      return value ? std::optional<std::string>(value) : std::nullopt;
    }
  }
  return std::nullopt;
}

// The DUE or DTSTART, unless our own X- property says more than it can, and
// still agrees with it (another tool may have changed the date since).
std::optional<DateComponents> dateOf(icalcomponent* todo, icalproperty_kind kind,
                                     const char* xName) {
  icalproperty* prop = icalcomponent_get_first_property(todo, kind);
  std::optional<DateComponents> fromProperty;
  if (prop) {
    icaltimetype t = icalvalue_get_datetime(icalproperty_get_value(prop));
    if (!icaltime_is_null_time(t)) fromProperty = componentsOf(prop, t);
  }
  if (auto text = xValue(todo, xName)) {
    if (auto fromX = parseComponentsText(*text)) {
      // A record without a full date, such as "y=2025 m=7", is written with no DUE or DTSTART
      // beside it, so here it stands alone.
      if (!fromProperty) return fromX;
      auto approximation =
          asIcalTime(DateComponents{.year = fromX->year, .month = fromX->month, .day = fromX->day});
      // Year, month and day must all be there and equal. "y=2025 m=7 d=1 hh=9" beside DUE 20250701
      // gives the record with its hour; if another tool moved DUE to 20250702, the DUE wins.
      if (approximation && fromProperty->year == fromX->year &&
          fromProperty->month == fromX->month && fromProperty->day == fromX->day) {
        return fromX;
      }
    }
  }
  return fromProperty;
}

// --- Recurrence and alarms ---

std::optional<std::vector<int64_t>> shortList(const short* values, int size) {
  std::vector<int64_t> list;
  for (int i = 0; i < size && values[i] != ICAL_RECURRENCE_ARRAY_MAX; ++i)
    list.push_back(values[i]);
  // An empty list is returned as none, meaning that the rule lacks this part.
  if (list.empty()) return std::nullopt;
  return list;
}

// Here rawRule is the upper-case line that rawRules found for this property, or empty when there
// was none; it serves only to see whether WKST was given.
RecurrenceRule ruleOf(icalproperty* prop, const std::string& rawRule) {
  icalrecurrencetype r = icalproperty_get_rrule(prop);
  RecurrenceRule rule;
  switch (r.freq) {
    case ICAL_DAILY_RECURRENCE:
      rule.frequency = Frequency::daily;
      break;
    case ICAL_WEEKLY_RECURRENCE:
      rule.frequency = Frequency::weekly;
      break;
    case ICAL_MONTHLY_RECURRENCE:
      rule.frequency = Frequency::monthly;
      break;
    case ICAL_YEARLY_RECURRENCE:
      rule.frequency = Frequency::yearly;
      break;
    default:
      // Frequencies shorter than a day, such as HOURLY, end up here.
      rule.frequency = Frequency::other;
      break;
  }
  rule.interval = r.interval > 0 ? r.interval : 1;
  std::vector<RecurrenceDay> days;
  for (int i = 0; i < ICAL_BY_DAY_SIZE && r.by_day[i] != ICAL_RECURRENCE_ARRAY_MAX; ++i) {
    // libical packs weekday and position into one number: -1FR is -(8 + 6) = -14, which unpacks to
    // weekday 6, with Sunday as 1, and position -1. A plain MO gives weekday 2 and position 0,
    // meaning every Monday.
    days.push_back({static_cast<int>(icalrecurrencetype_day_day_of_week(r.by_day[i])),
                    icalrecurrencetype_day_position(r.by_day[i])});
  }
  if (!days.empty()) rule.daysOfTheWeek = days;
  rule.daysOfTheMonth = shortList(r.by_month_day, ICAL_BY_MONTHDAY_SIZE);
  rule.monthsOfTheYear = shortList(r.by_month, ICAL_BY_MONTH_SIZE);
  rule.weeksOfTheYear = shortList(r.by_week_no, ICAL_BY_WEEKNO_SIZE);
  rule.daysOfTheYear = shortList(r.by_year_day, ICAL_BY_YEARDAY_SIZE);
  rule.setPositions = shortList(r.by_set_pos, ICAL_BY_SETPOS_SIZE);
  // libical reads a missing WKST as Monday; only the rule's text tells.
  if (rawRule.find("WKST=") != std::string::npos) {
    rule.firstDayOfTheWeek = static_cast<int>(r.week_start);
  }
  // UNTIL is looked at before COUNT, so a rule gets one kind of end at most; with neither, end
  // stays empty and the rule runs on.
  if (!icaltime_is_null_time(r.until)) {
    rule.end = RecurrenceEnd{.endDate = toTimestamp(r.until, nullptr)};
  } else if (r.count > 0) {
    rule.end = RecurrenceEnd{.occurrenceCount = r.count};
  }
  return rule;
}

std::optional<std::string> xParameter(icalproperty* prop, const char* name) {
  for (icalparameter* p = icalproperty_get_first_parameter(prop, ICAL_X_PARAMETER); p;
       p = icalproperty_get_next_parameter(prop, ICAL_X_PARAMETER)) {
    if (const char* x = icalparameter_get_xname(p); x && std::string(x) == name) {
      const char* value = icalparameter_get_xvalue(p);
      return value ? std::optional<std::string>(value) : std::nullopt;
    }
  }
  return std::nullopt;
}

// geo:52.52,13.405 (todoman escapes the comma as "\,").
std::optional<GeoCoordinate> parseGeo(std::string text) {
  if (text.rfind("geo:", 0) != 0) return std::nullopt;
  text.erase(std::remove(text.begin(), text.end(), '\\'), text.end());
  char* end = nullptr;
  // Parsing starts after the four characters of "geo:". In "geo:52.52,13.405;u=35" the first
  // number must stop at the comma and the second at the end or a semicolon; what follows the
  // semicolon is ignored.
  double latitude = std::strtod(text.c_str() + 4, &end);
  if (*end != ',') return std::nullopt;
  double longitude = std::strtod(end + 1, &end);
  if (*end && *end != ';') return std::nullopt;
  return GeoCoordinate{latitude, longitude};
}

Alarm alarmOf(icalcomponent* valarm) {
  Alarm alarm;
  if (icalproperty* trigger = icalcomponent_get_first_property(valarm, ICAL_TRIGGER_PROPERTY)) {
    icaltriggertype t = icalproperty_get_trigger(trigger);
    // libical fills either the time or the duration of a trigger, and a null time means the
    // duration counts. TRIGGER:-PT15M gives -900, a negative offset being before the moment it
    // relates to.
    if (!icaltime_is_null_time(t.time)) {
      alarm.absoluteDate = toTimestamp(t.time, nullptr);
    } else {
      alarm.relativeOffset = icaldurationtype_as_int(t.duration);
    }
  }
  for (icalproperty* p = icalcomponent_get_first_property(valarm, ICAL_X_PROPERTY); p;
       p = icalcomponent_get_next_property(valarm, ICAL_X_PROPERTY)) {
    std::string name = icalproperty_get_x_name(p) ? icalproperty_get_x_name(p) : "";
    // icalproperty_get_x gives nothing here because of VALUE=URI.
    const char* value = icalproperty_get_value_as_string(p);
    if (name == "X-APPLE-PROXIMITY" && value) {
      std::string v = value;
      alarm.proximity = v == "ARRIVE"   ? Proximity::enter
                        : v == "DEPART" ? Proximity::leave
                                        : Proximity::none;
    } else if (name == "X-APPLE-STRUCTURED-LOCATION") {
      StructuredLocation location;
      location.title = xParameter(p, "X-TITLE");
      if (auto radius = xParameter(p, "X-APPLE-RADIUS"))
        location.radius = std::atof(radius->c_str());
      // A value that is no geo URI leaves the coordinates empty, but the title and radius are
      // still kept.
      if (value) location.geo = parseGeo(value);
      alarm.location = location;
    }
  }
  return alarm;
}

std::optional<std::string> text(icalcomponent* todo, icalproperty_kind kind) {
  icalproperty* prop = icalcomponent_get_first_property(todo, kind);
  if (!prop) return std::nullopt;
  const char* value = icalproperty_get_value_as_string(prop);
  if (!value) return std::nullopt;
  // Values come escaped for the file; TEXT values are unescaped by libical's
  // own getters.
  if (kind == ICAL_SUMMARY_PROPERTY) return icalproperty_get_summary(prop);
  if (kind == ICAL_DESCRIPTION_PROPERTY) return icalproperty_get_description(prop);
  // A URI is not backslash-escaped as TEXT is, so the URL can be taken as it is written.
  return value;
}

}  // namespace

// Gives the task, or a reason in words when the text is not a calendar with one VTODO that has a
// UID. The write path relies on this, because it patches by property name and assumes a single
// task.
std::variant<ParsedTask, std::string> parseTaskFile(const std::string& fileText) {
  Component calendar(icalparser_parse_string(fileText.c_str()));
  if (!calendar) return std::string("not an iCalendar file");
  icalcomponent* root = calendar.get();
  // A bare VTODO is parsed as the root itself. Counting its children would then report that there
  // is no task, so it gets its own reason.
  if (icalcomponent_isa(root) == ICAL_VTODO_COMPONENT) {
    return std::string("a task outside a calendar");
  }
  int todos = icalcomponent_count_components(root, ICAL_VTODO_COMPONENT);
  if (todos == 0) return std::string("no task in it");
  if (todos > 1) return std::string("several tasks in one file");
  icalcomponent* todo = icalcomponent_get_first_component(root, ICAL_VTODO_COMPONENT);
  const char* uid = icalcomponent_get_uid(todo);
  if (!uid || !*uid) return std::string("a task without a UID");

  ParsedTask parsed;
  parsed.uid = uid;
  Reminder& r = parsed.reminder;
  r.externalId = parsed.uid;
  r.title = text(todo, ICAL_SUMMARY_PROPERTY);
  r.notes = text(todo, ICAL_DESCRIPTION_PROPERTY);
  r.url = text(todo, ICAL_URL_PROPERTY);
  if (icalproperty* p = icalcomponent_get_first_property(todo, ICAL_PRIORITY_PROPERTY)) {
    r.priority = icalproperty_get_priority(p);
  }
  if (icalproperty* p = icalcomponent_get_first_property(todo, ICAL_SEQUENCE_PROPERTY)) {
    parsed.sequence = icalproperty_get_sequence(p);
  }
  r.creationDate = timestampProperty(todo, ICAL_CREATED_PROPERTY);
  r.completionDate = timestampProperty(todo, ICAL_COMPLETED_PROPERTY);
  icalproperty* status = icalcomponent_get_first_property(todo, ICAL_STATUS_PROPERTY);
  // A COMPLETED date alone is enough, even without a STATUS. A task that is reopened must
  // therefore lose its COMPLETED line too, which patchedText sees to.
  r.isCompleted = (status && icalproperty_get_status(status) == ICAL_STATUS_COMPLETED) ||
                  r.completionDate.has_value();
  r.dueDate = dateOf(todo, ICAL_DUE_PROPERTY, X_DUE);
  r.startDate = dateOf(todo, ICAL_DTSTART_PROPERTY, X_START);

  std::vector<RecurrenceRule> rules;
  const std::vector<std::string> raw = rawRules(fileText);
  for (icalproperty* p = icalcomponent_get_first_property(todo, ICAL_RRULE_PROPERTY); p;
       p = icalcomponent_get_next_property(todo, ICAL_RRULE_PROPERTY)) {
    // The rules are matched by position: the next property goes with the raw line of the same
    // index. If the lines run out, an empty text is passed and the first weekday stays unset.
    rules.push_back(ruleOf(p, rules.size() < raw.size() ? raw[rules.size()] : std::string()));
  }
  if (!rules.empty()) r.recurrenceRules = rules;
  std::vector<Alarm> alarms;
  for (icalcomponent* a = icalcomponent_get_first_component(todo, ICAL_VALARM_COMPONENT); a;
       a = icalcomponent_get_next_component(todo, ICAL_VALARM_COMPONENT)) {
    alarms.push_back(alarmOf(a));
  }
  r.hasAlarms = !alarms.empty();
  // The list is set even when it is empty, unlike recurrenceRules, which stays unset when there
  // are no rules.
  r.alarms = alarms;
  return parsed;
}

// --- Writing ---

namespace {

struct PropertyFree {
  void operator()(icalproperty* p) const { icalproperty_free(p); }
};
using Property = std::unique_ptr<icalproperty, PropertyFree>;

// libical's folded CRLF text for one property, in the file's line endings.
std::string propertyText(Property prop, const std::string& eol) {
  // Takes over the property and frees it on return. The _r form also hands over its buffer, hence
  // the free. The text comes back without a final line ending, so callers add eol themselves.
  char* raw = icalproperty_as_ical_string_r(prop.get());
  std::string text = raw;
  free(raw);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // A fold is a line break followed by a space. Only the break is exchanged, so the space
    // remains and still marks the continuation.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      out += eol;
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

// iCalendar's UTC times have whole seconds.
icaltimetype utcTime(Timestamp t) {
  // Rounding goes down also before 1970, where a plain cast would round up: -0.5 s becomes -1, not
  // 0. readsBackAs rounds the same way, so both sides agree.
  auto secs = std::chrono::floor<seconds>(t.time_since_epoch()).count();
  return icaltime_from_timet_with_zone(static_cast<time_t>(secs), 0,
                                       icaltimezone_get_utc_timezone());
}

Property dateProperty(icalproperty_kind kind, const DateComponents& c) {
  // The record must be one that asIcalTime accepts, as the result is used unchecked; addDate
  // ensures it. The outcomes are DUE;VALUE=DATE:20250701 for an all-day date,
  // DUE;TZID=Europe/Berlin:20250701T093000 for a zoned time, and no parameter for a UTC or
  // floating one.
  icaltimetype t = *asIcalTime(c);
  Property p(kind == ICAL_DUE_PROPERTY ? icalproperty_new_due(t) : icalproperty_new_dtstart(t));
  if (t.is_date) {
    icalproperty_add_parameter(p.get(), icalparameter_new_value(ICAL_VALUE_DATE));
  } else if (c.timeZone && *c.timeZone != "UTC") {
    icalproperty_add_parameter(p.get(), icalparameter_new_tzid(c.timeZone->c_str()));
  }
  return p;
}

// The VTIMEZONE of a zone from the system database, named plainly.
std::string vtimezoneText(const std::string& name, const std::string& eol) {
  icaltimezone* zone = zoneNamed(name);
  if (!zone) return {};
  // The zone's component is shared by everyone who uses that zone, and truncating changes it in
  // place, so the work is done on a clone.
  Component vtz(icalcomponent_new_clone(icaltimezone_get_component(zone)));
  icaltimetype from = icaltime_from_day_of_year(1, 1970);
  icaltimezone_truncate_vtimezone(vtz.get(), from, icaltime_null_time(), 1);
  if (icalproperty* tzid = icalcomponent_get_first_property(vtz.get(), ICAL_TZID_PROPERTY)) {
    // This must equal the TZID that dateProperty writes, or the date would refer to a zone that
    // the file does not define.
    icalproperty_set_tzid(tzid, name.c_str());
  }
  char* raw = icalcomponent_as_ical_string_r(vtz.get());
  std::string text = raw;
  free(raw);
  std::string out;
  for (const auto& line : splitLines(text, eol)) out += line.raw + eol;
  // The last line ending is taken off again, so the result ends as propertyText's does and
  // patchedText adds eol to both.
  if (out.size() >= eol.size()) out.resize(out.size() - eol.size());
  return out;
}

void addDate(std::vector<std::string>& lines, std::vector<std::string>& zones,
             icalproperty_kind kind, const char* xName, const std::optional<DateComponents>& c,
             const std::string& eol) {
  // Nothing is added for a cleared date. The caller has already listed the old lines as replaced,
  // so the date disappears from the file.
  if (!c) return;
  auto representable = asIcalTime(*c);
  if (representable) {
    lines.push_back(propertyText(dateProperty(kind, *c), eol));
    if (c->timeZone && *c->timeZone != "UTC" && c->hour) zones.push_back(*c->timeZone);
    return;
  }
  // iCalendar cannot hold it: our X- property keeps it exactly, and a plain
  // date keeps it visible to other tools where there is one.
  Property x(icalproperty_new_x(componentsText(*c).c_str()));
  icalproperty_set_x_name(x.get(), xName);
  lines.push_back(propertyText(std::move(x), eol));
  // For 2025-07-01 with hour 9 only, this adds DUE;VALUE=DATE:20250701 beside the X- property, the
  // agreeing pair that dateOf looks for. A record without a day gets the X- property alone.
  if (c->year && c->month && c->day) {
    lines.push_back(propertyText(
        dateProperty(kind, DateComponents{.year = c->year, .month = c->month, .day = c->day}),
        eol));
  }
}

}  // namespace

namespace {

// Whether the text reads back as the task with these fields (iCalendar keeps
// whole seconds of a completion time).
bool readsBackAs(const std::string& text, const std::string& uid, const Reminder& wanted) {
  auto parsed = parseTaskFile(text);
  auto* task = std::get_if<ParsedTask>(&parsed);
  if (!task || task->uid != uid) return false;
  const Reminder& got = task->reminder;
  auto wholeSeconds = [](const std::optional<Timestamp>& t) -> std::optional<Timestamp> {
    if (!t) return t;
    return std::chrono::floor<seconds>(*t);
  };
  // These are the fields that patchedText can write. One added there belongs here as well, or a
  // loss in writing it would go unnoticed.
  return got.title == wanted.title && got.notes == wanted.notes && got.url == wanted.url &&
         got.priority == wanted.priority && got.dueDate == wanted.dueDate &&
         got.startDate == wanted.startDate && got.isCompleted == wanted.isCompleted &&
         got.completionDate == wholeSeconds(wanted.completionDate);
}

std::string patchedText(const std::string& original, const ParsedTask& before,
                        const Reminder& after, Timestamp now) {
  // A single CR LF is enough to choose CR LF for the whole output, so a file with mixed endings
  // comes out uniform.
  const std::string eol = original.find("\r\n") != std::string::npos ? "\r\n" : "\n";
  const Reminder& old = before.reminder;
  // Names of the VTODO's lines to drop, in upper case like Line::name. These three are renewed on
  // every write, even when no field differs.
  std::set<std::string> replaced = {"LAST-MODIFIED", "DTSTAMP", "SEQUENCE"};
  std::vector<std::string> added;
  std::vector<std::string> zones;

  added.push_back(propertyText(Property(icalproperty_new_lastmodified(utcTime(now))), eol));
  added.push_back(propertyText(Property(icalproperty_new_dtstamp(utcTime(now))), eol));
  added.push_back(propertyText(
      Property(icalproperty_new_sequence(static_cast<int>(before.sequence + 1))), eol));
  if (after.title != old.title) {
    replaced.insert("SUMMARY");
    if (after.title)
      added.push_back(propertyText(Property(icalproperty_new_summary(after.title->c_str())), eol));
  }
  if (after.notes != old.notes) {
    replaced.insert("DESCRIPTION");
    if (after.notes) {
      added.push_back(
          propertyText(Property(icalproperty_new_description(after.notes->c_str())), eol));
    }
  }
  if (after.url != old.url) {
    replaced.insert("URL");
    if (after.url)
      added.push_back(propertyText(Property(icalproperty_new_url(after.url->c_str())), eol));
  }
  if (after.priority != old.priority) {
    replaced.insert("PRIORITY");
    // In iCalendar priority 0 means undefined, the same as having no PRIORITY line, so the old
    // line is dropped and none is added.
    if (after.priority != 0) {
      added.push_back(
          propertyText(Property(icalproperty_new_priority(static_cast<int>(after.priority))), eol));
    }
  }
  if (after.dueDate != old.dueDate) {
    // Both names go together: an old X- record left behind could still agree with the new day, and
    // dateOf would then prefer it to the new DUE.
    replaced.insert({"DUE", X_DUE});
    addDate(added, zones, ICAL_DUE_PROPERTY, X_DUE, after.dueDate, eol);
  }
  if (after.startDate != old.startDate) {
    replaced.insert({"DTSTART", X_START});
    addDate(added, zones, ICAL_DTSTART_PROPERTY, X_START, after.startDate, eol);
  }
  if (after.isCompleted != old.isCompleted || after.completionDate != old.completionDate) {
    // The three are exchanged as one group, since any that stayed could contradict the others; a
    // leftover COMPLETED would make a reopened task read as completed.
    replaced.insert({"STATUS", "COMPLETED", "PERCENT-COMPLETE"});
    if (after.isCompleted) {
      added.push_back(propertyText(Property(icalproperty_new_status(ICAL_STATUS_COMPLETED)), eol));
      if (after.completionDate) {
        added.push_back(propertyText(
            Property(icalproperty_new_completed(utcTime(*after.completionDate))), eol));
      }
      added.push_back(propertyText(Property(icalproperty_new_percentcomplete(100)), eol));
    } else {
      added.push_back(
          propertyText(Property(icalproperty_new_status(ICAL_STATUS_NEEDSACTION)), eol));
    }
  }

  std::vector<Line> lines = splitLines(original, eol);
  std::string out;
  int depth = 0;  // 1 inside the VTODO itself, more inside its VALARMs
  for (const Line& line : lines) {
    std::string upperRaw = upper(line.raw);
    if (upperRaw == "BEGIN:VTODO") {
      // Zones are put out before BEGIN:VTODO because a VTIMEZONE is a child of the calendar, not
      // of the task.
      for (const auto& zone : zones) {
        bool present = std::any_of(lines.begin(), lines.end(), [&](const Line& l) {
          // A VTIMEZONE's line reads "TZID:Europe/Berlin", so the name starts after five
          // characters. A TZID parameter on a date is part of that date's line and does not count
          // as a definition.
          return l.name == "TZID" && l.raw.substr(5) == zone;
        });
        if (!present) {
          std::string vtz = vtimezoneText(zone, eol);
          if (!vtz.empty()) out += vtz + eol;
        }
      }
    }
    // At BEGIN:VTODO depth is still 0, so this does not count it and the next line sets 1. A
    // VALARM then makes it 2.
    if (depth >= 1 && line.name == "BEGIN") ++depth;
    if (upperRaw == "BEGIN:VTODO") depth = 1;
    if (depth == 1 && upperRaw == "END:VTODO") {
      for (const auto& a : added) out += a + eol;
      depth = 0;
    } else if (depth > 1 && line.name == "END") {
      --depth;
    } else if (depth == 1 && replaced.contains(line.name)) {
      continue;
    }
    out += line.raw + eol;
  }
  return out;
}

}  // namespace

std::optional<std::string> updatedTaskText(const std::string& original, const ParsedTask& before,
                                           const Reminder& after, Timestamp now) {
  // The ParsedTask must have been read from this same original, because only differences from it
  // are written. With an older one, changes could be missed; the check below then compares the
  // result with all the wanted fields.
  std::string text = patchedText(original, before, after, now);
  if (!readsBackAs(text, before.uid, after)) return std::nullopt;
  return text;
}

std::optional<std::string> newTaskText(const Reminder& reminder, const std::string& uid,
                                       Timestamp now) {
  const std::string eol = "\r\n";
  std::string skeleton = "BEGIN:VCALENDAR" + eol + "VERSION:2.0" + eol +
                         "PRODID:-//Nexil//tasklist-bridge//EN" + eol + "BEGIN:VTODO" + eol +
                         propertyText(Property(icalproperty_new_uid(uid.c_str())), eol) + eol +
                         propertyText(Property(icalproperty_new_created(utcTime(now))), eol) + eol +
                         "END:VTODO" + eol + "END:VCALENDAR" + eol;
  ParsedTask empty;
  empty.uid = uid;
  // patchedText adds one, so a new task starts at SEQUENCE:0. The empty reminder makes each field
  // that differs from its default count as changed and so be written.
  empty.sequence = -1;
  return updatedTaskText(skeleton, empty, reminder, now);
}

}  // namespace tasklist
