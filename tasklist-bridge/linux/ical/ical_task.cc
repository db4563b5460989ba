// Reading a task file's VTODO into a reminder.
#include "tasklist-bridge/linux/ical/ical_task.h"

#include <libical/ical.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "tasklist-bridge/linux/ical/calendar_parse.h"
#include "tasklist-bridge/linux/ical/ical_component.h"
#include "tasklist-bridge/linux/ical/ical_dates.h"
#include "tasklist-bridge/linux/ical/ical_lines.h"
#include "tasklist-bridge/linux/ical/ical_time.h"
#include "tasklist-bridge/linux/ical/libical_compat.h"
#include "tasklist-bridge/linux/ical/plain_task.h"
#include "tasklist-bridge/time_zones.h"

namespace tasklist {
namespace {

using std::chrono::seconds;

// The lines directly inside each VTODO of the text (its VALARMs and other
// components left out), in the order of the file.
std::vector<std::vector<IcalLine>> vtodoLines(const std::string& text) {
  std::vector<std::vector<IcalLine>> todos;
  int depth = 0;  // 1 inside a VTODO itself, more inside what it holds
  // Folds joined with a line ending, which value() drops with the fold's space.
  for (IcalLine& line : splitLines(text, lineEndingOf(text))) {
    std::string raw = upperAscii(line.raw);
    if (depth == 0 && raw == "BEGIN:VTODO") {
      todos.emplace_back();
      depth = 1;
    } else if (depth >= 1 && line.name == "BEGIN") {
      ++depth;
    } else if (depth >= 1 && line.name == "END") {
      --depth;
    } else if (depth == 1) {
      todos.back().push_back(std::move(line));
    }
  }
  return todos;
}

const char* tzidOf(icalproperty* prop) {
  icalparameter* tzid = icalproperty_get_first_parameter(prop, ICAL_TZID_PARAMETER);
  return tzid ? icalparameter_get_tzid(tzid) : nullptr;
}

std::optional<icaltimetype> timeProperty(icalcomponent* todo, icalproperty_kind kind) {
  icalproperty* prop = icalcomponent_get_first_property(todo, kind);
  if (!prop) return std::nullopt;
  icaltimetype t = icalvalue_get_datetime(icalproperty_get_value(prop));
  if (icaltime_is_null_time(t)) return std::nullopt;
  return t;
}

class TaskReader {
 public:
  TaskReader(icalcomponent* calendar, icalcomponent* todo, std::vector<IcalLine> lines)
      : zones_(calendar), todo_(todo), lines_(std::move(lines)) {}

  void read(ParsedTask& parsed) {
    Reminder& r = parsed.reminder;
    r.externalId = parsed.uid;
    r.title = text(ICAL_SUMMARY_PROPERTY);
    r.notes = text(ICAL_DESCRIPTION_PROPERTY);
    r.url = text(ICAL_URL_PROPERTY);
    if (icalproperty* p = icalcomponent_get_first_property(todo_, ICAL_PRIORITY_PROPERTY)) {
      r.priority = icalproperty_get_priority(p);
    }
    if (icalproperty* p = icalcomponent_get_first_property(todo_, ICAL_SEQUENCE_PROPERTY)) {
      parsed.sequence = icalproperty_get_sequence(p);
    }
    r.creationDate = timestamp(ICAL_CREATED_PROPERTY);
    r.completionDate = timestamp(ICAL_COMPLETED_PROPERTY);
    icalproperty* status = icalcomponent_get_first_property(todo_, ICAL_STATUS_PROPERTY);
    r.isCompleted = (status && icalproperty_get_status(status) == ICAL_STATUS_COMPLETED) ||
                    r.completionDate.has_value();
    r.dueDate = date(ICAL_DUE_PROPERTY, X_DUE, parsed.staleProperties);
    r.startDate = date(ICAL_DTSTART_PROPERTY, X_START, parsed.staleProperties);
    if (!r.dueDate) {
      r.dueDate = dueFromDuration();
      parsed.dueFromDuration = r.dueDate.has_value();
    }
    if (auto rules = recurrenceRules(); !rules.empty()) r.recurrenceRules = rules;
    std::vector<Alarm> alarms;
    for (icalcomponent* a = icalcomponent_get_first_component(todo_, ICAL_VALARM_COMPONENT); a;
         a = icalcomponent_get_next_component(todo_, ICAL_VALARM_COMPONENT)) {
      alarms.push_back(alarm(a));
    }
    r.hasAlarms = !alarms.empty();
    r.alarms = alarms;
  }

 private:
  std::optional<std::string> text(icalproperty_kind kind) {
    icalproperty* prop = icalcomponent_get_first_property(todo_, kind);
    if (!prop || !icalproperty_get_value(prop)) return std::nullopt;
    // TEXT values are unescaped by libical's own getters.
    const bool isText = kind == ICAL_SUMMARY_PROPERTY || kind == ICAL_DESCRIPTION_PROPERTY;
    const char* value = kind == ICAL_SUMMARY_PROPERTY ? icalproperty_get_summary(prop)
                        : kind == ICAL_DESCRIPTION_PROPERTY
                            ? icalproperty_get_description(prop)
                            : icalproperty_get_value_as_string(prop);
    if (!value) return std::nullopt;
    return isText ? asFileText(value) : value;
  }

  int64_t seconds(icalproperty* prop, icaltimetype t) const {
    return secondsSinceEpoch(t, zones_.zone(tzidOf(prop)));
  }

  std::optional<Timestamp> timestamp(icalproperty_kind kind) {
    icalproperty* prop = icalcomponent_get_first_property(todo_, kind);
    auto t = timeProperty(todo_, kind);
    if (!t) return std::nullopt;
    return Timestamp(std::chrono::seconds(seconds(prop, *t)));
  }

  // The record a DUE or DTSTART holds. A zone that has no IANA name is kept
  // as the instant it means, in UTC.
  DateComponents componentsOf(icalproperty* prop, icaltimetype t) const {
    DateComponents c{.year = t.year, .month = t.month, .day = t.day};
    if (icaltime_is_date(t)) return c;
    c.hour = t.hour;
    c.minute = t.minute;
    c.second = t.second;
    const char* tzid = tzidOf(prop);
    if (icaltime_is_utc(t)) {
      c.timeZone = "UTC";
    } else if (tzid && *tzid) {
      if (auto name = ianaNameOf(tzid)) {
        c.timeZone = name;
      } else if (icaltimezone* own = zones_.zone(tzid)) {
        icaltimetype local = t;
        icaltime_set_timezone(&local, own);
        icaltimetype utc = icaltime_convert_to_zone(local, icaltimezone_get_utc_timezone());
        c = {.year = utc.year,
             .month = utc.month,
             .day = utc.day,
             .hour = utc.hour,
             .minute = utc.minute,
             .second = utc.second,
             .timeZone = "UTC"};
      }
    }
    return c;
  }

  std::optional<std::string> xValue(const char* name) {
    for (icalproperty* p = icalcomponent_get_first_property(todo_, ICAL_X_PROPERTY); p;
         p = icalcomponent_get_next_property(todo_, ICAL_X_PROPERTY)) {
      if (const char* x = icalproperty_get_x_name(p); x && std::string(x) == name) {
        const char* value = icalproperty_get_value_as_string(p);
        return value ? std::optional<std::string>(value) : std::nullopt;
      }
    }
    return std::nullopt;
  }

  // The DUE or DTSTART, refined by our own property only while that still
  // describes it: the standard property is the truth for every other tool.
  std::optional<DateComponents> date(icalproperty_kind kind, const char* xName,
                                     std::vector<std::string>& stale) {
    icalproperty* prop = icalcomponent_get_first_property(todo_, kind);
    auto t = timeProperty(todo_, kind);
    std::optional<DateComponents> standard;
    if (t) standard = componentsOf(prop, *t);
    if (auto text = xValue(xName)) {
      auto ours = parseComponentsText(*text);
      if (ours && refines(*ours, t, kind == ICAL_DTSTART_PROPERTY)) return ours;
      stale.emplace_back(xName);
    }
    return standard;
  }

  // A task that starts and lasts is due at its start plus its duration
  // (RFC 5545 3.8.2.5), in the start's zone.
  std::optional<DateComponents> dueFromDuration() {
    icalproperty* start = icalcomponent_get_first_property(todo_, ICAL_DTSTART_PROPERTY);
    icalproperty* duration = icalcomponent_get_first_property(todo_, ICAL_DURATION_PROPERTY);
    auto startTime = timeProperty(todo_, ICAL_DTSTART_PROPERTY);
    if (!start || !duration || !startTime) return std::nullopt;
    icaldurationtype length = icalproperty_get_duration(duration);
    if (icaldurationtype_is_bad_duration(length)) return std::nullopt;
    return componentsOf(start, libical::addDuration(*startTime, length));
  }

  // Every RRULE of the VTODO, and one of unknown frequency for RDATEs alone:
  // whatever libical makes of them, a task with either recurs.
  std::vector<RecurrenceRule> recurrenceRules() {
    std::vector<RecurrenceRule> rules;
    bool rdate = false;
    for (const IcalLine& line : lines_) {
      if (line.name == "RDATE") rdate = true;
      if (line.name != "RRULE") continue;
      std::string value = line.value();
      libical::RecurrenceParts r = libical::recurrenceFromText(value.c_str());
      rules.push_back(r.freq == ICAL_NO_RECURRENCE ? unreadableRule(value)
                                                   : ruleOf(r, upperAscii(value)));
    }
    if (lines_.empty()) {  // the file's lines and libical disagree: libical's reading
      for (icalproperty* p = icalcomponent_get_first_property(todo_, ICAL_RRULE_PROPERTY); p;
           p = icalcomponent_get_next_property(todo_, ICAL_RRULE_PROPERTY)) {
        rules.push_back(ruleOf(libical::recurrenceOf(p), ""));
      }
      rdate = icalcomponent_get_first_property(todo_, ICAL_RDATE_PROPERTY) != nullptr;
    }
    if (rules.empty() && rdate) rules.push_back({.frequency = Frequency::other});
    return rules;
  }

  static Frequency frequencyOf(icalrecurrencetype_frequency freq) {
    switch (freq) {
      case ICAL_DAILY_RECURRENCE:
        return Frequency::daily;
      case ICAL_WEEKLY_RECURRENCE:
        return Frequency::weekly;
      case ICAL_MONTHLY_RECURRENCE:
        return Frequency::monthly;
      case ICAL_YEARLY_RECURRENCE:
        return Frequency::yearly;
      default:
        return Frequency::other;
    }
  }

  static std::optional<std::vector<int64_t>> shortList(const std::vector<short>& values) {
    if (values.empty()) return std::nullopt;
    return std::vector<int64_t>(values.begin(), values.end());
  }

  RecurrenceRule ruleOf(const libical::RecurrenceParts& r, const std::string& rawRule) const {
    RecurrenceRule rule;
    rule.frequency = frequencyOf(r.freq);
    rule.interval = r.interval > 0 ? r.interval : 1;
    std::vector<RecurrenceDay> days;
    days.reserve(r.byDay.size());
    for (short day : r.byDay) {
      days.push_back({static_cast<int>(icalrecurrencetype_day_day_of_week(day)),
                      icalrecurrencetype_day_position(day)});
    }
    if (!days.empty()) rule.daysOfTheWeek = days;
    rule.daysOfTheMonth = shortList(r.byMonthDay);
    rule.monthsOfTheYear = shortList(r.byMonth);
    rule.weeksOfTheYear = shortList(r.byWeekNo);
    rule.daysOfTheYear = shortList(r.byYearDay);
    rule.setPositions = shortList(r.bySetPos);
    // libical reads a missing WKST as Monday; only the rule's text tells.
    if (rawRule.find("WKST=") != std::string::npos) {
      rule.firstDayOfTheWeek = static_cast<int>(r.weekStart);
    }
    if (!icaltime_is_null_time(r.until)) {
      rule.end = RecurrenceEnd{
          .endDate = Timestamp(std::chrono::seconds(secondsSinceEpoch(r.until, nullptr)))};
    } else if (r.count > 0) {
      rule.end = RecurrenceEnd{.occurrenceCount = r.count};
    }
    return rule;
  }

  // A rule libical refuses (COUNT with UNTIL, INTERVAL=0, BYDAY=XX, a part
  // it does not know): what its text says of frequency and interval.
  static RecurrenceRule unreadableRule(const std::string& value) {
    RecurrenceRule rule{.frequency = Frequency::other};
    std::string text = upperAscii(value) + ";";
    auto part = [&](const std::string& name) -> std::string {
      size_t at = text.find(name + "=");
      if (at == std::string::npos || (at > 0 && text[at - 1] != ';')) return {};
      size_t start = at + name.size() + 1;
      return text.substr(start, text.find(';', start) - start);
    };
    icalrecurrencetype_frequency freq = icalrecur_string_to_freq(part("FREQ").c_str());
    rule.frequency = frequencyOf(freq);
    long interval = std::strtol(part("INTERVAL").c_str(), nullptr, 10);
    rule.interval = interval > 0 ? interval : 1;
    return rule;
  }

  static std::optional<std::string> xParameter(icalproperty* prop, const char* name) {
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
  static std::optional<GeoCoordinate> parseGeo(std::string text) {
    if (text.rfind("geo:", 0) != 0) return std::nullopt;
    text.erase(std::remove(text.begin(), text.end(), '\\'), text.end());
    char* end = nullptr;
    double latitude = std::strtod(text.c_str() + 4, &end);
    if (*end != ',') return std::nullopt;
    double longitude = std::strtod(end + 1, &end);
    if (*end && *end != ';') return std::nullopt;
    return GeoCoordinate{latitude, longitude};
  }

  // Seconds from DUE to DTSTART, when the task has both: a trigger relates to
  // DTSTART unless it says RELATED=END, and an alarm's offset is told from
  // the due time.
  std::optional<int64_t> startAfterDue() const {
    icalproperty* due = icalcomponent_get_first_property(todo_, ICAL_DUE_PROPERTY);
    icalproperty* start = icalcomponent_get_first_property(todo_, ICAL_DTSTART_PROPERTY);
    auto dueTime = timeProperty(todo_, ICAL_DUE_PROPERTY);
    auto startTime = timeProperty(todo_, ICAL_DTSTART_PROPERTY);
    if (!dueTime || !startTime) return std::nullopt;
    return seconds(start, *startTime) - seconds(due, *dueTime);
  }

  Alarm alarm(icalcomponent* valarm) {
    Alarm alarm;
    if (icalproperty* trigger = icalcomponent_get_first_property(valarm, ICAL_TRIGGER_PROPERTY)) {
      icaltriggertype t = icalproperty_get_trigger(trigger);
      if (!icaltime_is_null_time(t.time)) {
        alarm.absoluteDate = Timestamp(
            std::chrono::seconds(secondsSinceEpoch(t.time, zones_.zone(tzidOf(trigger)))));
      } else {
        alarm.relativeOffset = libical::durationSeconds(t.duration);
        icalparameter* related = icalproperty_get_first_parameter(trigger, ICAL_RELATED_PARAMETER);
        bool fromEnd = related && icalparameter_get_related(related) == ICAL_RELATED_END;
        if (!fromEnd) {
          if (auto shift = startAfterDue()) alarm.relativeOffset += static_cast<double>(*shift);
        }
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
        if (auto radius = xParameter(p, "X-APPLE-RADIUS")) {
          location.radius = std::atof(radius->c_str());
        }
        if (value) location.geo = parseGeo(value);
        alarm.location = location;
      }
    }
    return alarm;
  }

  ZoneResolver zones_;
  icalcomponent* todo_;
  std::vector<IcalLine> lines_;
};

bool hasRecurrenceId(icalcomponent* todo) {
  return icalcomponent_get_first_property(todo, ICAL_RECURRENCEID_PROPERTY) != nullptr;
}

}  // namespace

std::string asFileText(const std::string& text) {
  if (text.find('\r') == std::string::npos) return text;
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r') {
      out += text[i];
    } else if (i + 1 >= text.size() || text[i + 1] != '\n') {
      out += '\n';
    }
  }
  return out;
}

void prepareParsingOnThreads() {
  // libical makes its zone table at the first call for the UTC zone, and
  // checks for it without its lock; our table of zone names is made at its
  // first use.
  (void)icaltimezone_get_utc_timezone();
  (void)isKnownTimeZone("UTC");
  // Set up at their first use, behind a pthread_once or an atomic flag:
  // libical's per-thread error number and buffers (none of this thread's
  // buffers is in use between parses), and ICU's table of Windows zone names.
  icalerror_clear_errno();
  icalmemory_free_ring();
  (void)ianaNameOf("W. Europe Standard Time");
  // This error's state lives in a table shared by all threads without a
  // lock; our parse (calendar_parse.h) never changes it, unlike libical's
  // whole-text parse, which sets it around each file. Non-fatal, a malformed
  // file never aborts, whatever the build of libical.
  icalerror_set_error_state(ICAL_MALFORMEDDATA_ERROR, ICAL_ERROR_NONFATAL);
}

std::variant<ParsedTask, std::string> parseTaskFile(const std::string& fileText) {
  if (auto plain = readPlainTask(fileText)) {
    if (const char* uid = icalcomponent_get_uid(plain->todo); uid && *uid) {
      ParsedTask parsed;
      parsed.uid = uid;
      TaskReader(plain->calendar.get(), plain->todo, std::move(plain->rules)).read(parsed);
      return parsed;
    }
  }
  return parseTaskFileWithLibical(fileText);
}

std::variant<ParsedTask, std::string> parseTaskFileWithLibical(const std::string& fileText) {
  Component calendar = parseCalendarText(fileText);
  if (!calendar) return std::string("not an iCalendar file");
  icalcomponent* root = calendar.get();
  if (icalcomponent_isa(root) == ICAL_VTODO_COMPONENT) {
    return std::string("a task outside a calendar");
  }
  // One task, or one recurring task with occurrences changed on their own
  // (the same UID, each with a RECURRENCE-ID): then the master is the task.
  std::vector<icalcomponent*> todos;
  for (icalcomponent* t = icalcomponent_get_first_component(root, ICAL_VTODO_COMPONENT); t;
       t = icalcomponent_get_next_component(root, ICAL_VTODO_COMPONENT)) {
    todos.push_back(t);
  }
  if (todos.empty()) return std::string("no task in it");
  size_t master = 0;
  if (todos.size() > 1) {
    auto masters = std::count_if(todos.begin(), todos.end(),
                                 [](icalcomponent* t) { return !hasRecurrenceId(t); });
    auto sameUid = std::all_of(todos.begin(), todos.end(), [&](icalcomponent* t) {
      const char* a = icalcomponent_get_uid(t);
      const char* b = icalcomponent_get_uid(todos[0]);
      return a && b && std::string(a) == b;
    });
    if (masters != 1 || !sameUid) return std::string("several tasks in one file");
    master =
        static_cast<size_t>(std::find_if(todos.begin(), todos.end(),
                                         [](icalcomponent* t) { return !hasRecurrenceId(t); }) -
                            todos.begin());
  } else if (hasRecurrenceId(todos[0])) {
    return std::string("an occurrence without its task");
  }
  icalcomponent* todo = todos[master];
  const char* uid = icalcomponent_get_uid(todo);
  if (!uid || !*uid) return std::string("a task without a UID");

  // The task's own lines, where the file's lines and libical agree on them.
  auto lines = vtodoLines(fileText);
  ParsedTask parsed;
  parsed.uid = uid;
  parsed.overriddenOccurrences = todos.size() > 1;
  for (icalproperty* p = icalcomponent_get_first_property(todo, ICAL_XLICERROR_PROPERTY); p;
       p = icalcomponent_get_next_property(todo, ICAL_XLICERROR_PROPERTY)) {
    if (const char* text = icalproperty_get_xlicerror(p)) parsed.unreadable.emplace_back(text);
  }
  TaskReader(root, todo,
             lines.size() == todos.size() ? std::move(lines[master]) : std::vector<IcalLine>())
      .read(parsed);
  return parsed;
}

}  // namespace tasklist
