#include "tasklist-bridge/linux/ical/plain_task.h"

#include <libical/ical.h>

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tasklist-bridge/linux/ical/ical_dates.h"
#include "tasklist-bridge/linux/ical/ical_time.h"
#include "tasklist-bridge/linux/ical/libical_compat.h"

namespace tasklist {
namespace {

constexpr size_t NONE = std::string_view::npos;

// How a property is taken: made as libical's parser makes it, or passed over
// once its value is known to be one libical reads without complaint (which
// would otherwise be told as what it cannot read).
enum class Use { make, check };

struct Property {
  std::string_view name;
  icalproperty_kind kind;
  Use use;
};

// The properties of a VTODO the reading of a task looks at, and those it
// passes over.
constexpr std::array TODO_PROPERTIES{
    Property{"UID", ICAL_UID_PROPERTY, Use::make},
    Property{"SUMMARY", ICAL_SUMMARY_PROPERTY, Use::make},
    Property{"DESCRIPTION", ICAL_DESCRIPTION_PROPERTY, Use::make},
    Property{"URL", ICAL_URL_PROPERTY, Use::make},
    Property{"PRIORITY", ICAL_PRIORITY_PROPERTY, Use::make},
    Property{"SEQUENCE", ICAL_SEQUENCE_PROPERTY, Use::make},
    Property{"CREATED", ICAL_CREATED_PROPERTY, Use::make},
    Property{"COMPLETED", ICAL_COMPLETED_PROPERTY, Use::make},
    Property{"STATUS", ICAL_STATUS_PROPERTY, Use::make},
    Property{"DUE", ICAL_DUE_PROPERTY, Use::make},
    Property{"DTSTART", ICAL_DTSTART_PROPERTY, Use::make},
    Property{"DURATION", ICAL_DURATION_PROPERTY, Use::make},
    // Read from its line (PlainTask::rules).
    Property{"RRULE", ICAL_RRULE_PROPERTY, Use::check},
    Property{"DTSTAMP", ICAL_DTSTAMP_PROPERTY, Use::check},
    Property{"LAST-MODIFIED", ICAL_LASTMODIFIED_PROPERTY, Use::check},
    Property{"PERCENT-COMPLETE", ICAL_PERCENTCOMPLETE_PROPERTY, Use::check},
    Property{"CLASS", ICAL_CLASS_PROPERTY, Use::check},
    Property{"CATEGORIES", ICAL_CATEGORIES_PROPERTY, Use::check},
    Property{"LOCATION", ICAL_LOCATION_PROPERTY, Use::check},
    Property{"COMMENT", ICAL_COMMENT_PROPERTY, Use::check},
    Property{"RELATED-TO", ICAL_RELATEDTO_PROPERTY, Use::check},
};

constexpr std::array ALARM_PROPERTIES{
    Property{"TRIGGER", ICAL_TRIGGER_PROPERTY, Use::make},
    Property{"ACTION", ICAL_ACTION_PROPERTY, Use::check},
    Property{"DESCRIPTION", ICAL_DESCRIPTION_PROPERTY, Use::check},
    Property{"SUMMARY", ICAL_SUMMARY_PROPERTY, Use::check},
    Property{"REPEAT", ICAL_REPEAT_PROPERTY, Use::check},
    Property{"DURATION", ICAL_DURATION_PROPERTY, Use::check},
};

template <size_t N>
const Property* find(const std::array<Property, N>& known, std::string_view name) {
  for (const Property& property : known) {
    if (property.name == name) return &property;
  }
  return nullptr;
}

bool isBlank(char c) {
  return c == ' ' || c == '\t';
}

// Upper-case letters, digits and dashes: no name libical would read
// otherwise (it ignores case, and spaces at a name's end).
bool isPlainName(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-')) return false;
  }
  return true;
}

// The logical lines of the text as libical's line reader joins them (folds
// undone), or a stop at what it could read otherwise: a NUL (where its
// reading of the text ends), a control character, a CR not before an LF,
// white space at the end of a line (which it drops), a blank line, a line
// begun with white space. (A byte order mark, which libical skips, fails the
// first line's test.)
class Lines {
 public:
  explicit Lines(std::string_view text) : text_(text) {}

  // The next line; false at the end of the text or at a stop (then
  // stopped() is true).
  bool next(std::string_view& line) {
    if (pos_ >= text_.size()) return false;
    line = physical();
    if (line.empty() || isBlank(line[0])) return stop();
    if (continues()) {
      folded_.assign(line);
      while (continues()) folded_.append(physical().substr(1));
      line = folded_;
    }
    for (char c : line) {
      if (static_cast<unsigned char>(c) < 0x20 && c != '\t') return stop();
    }
    if (isBlank(line.back())) return stop();
    return true;
  }

  bool stopped() const { return stopped_; }

 private:
  bool continues() const { return pos_ < text_.size() && isBlank(text_[pos_]); }

  std::string_view physical() {
    const size_t end = text_.find('\n', pos_);
    std::string_view line = text_.substr(pos_, end == NONE ? NONE : end - pos_);
    pos_ = end == NONE ? text_.size() : end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
  }

  bool stop() {
    stopped_ = true;
    return false;
  }

  std::string_view text_;
  size_t pos_ = 0;
  std::string folded_;
  bool stopped_ = false;
};

struct Parameter {
  std::string_view name;
  std::string_view value;
};

// A content line split as libical splits it, when nothing in it could make
// libical split it otherwise: no quotes, no backslash before the value, no
// RFC 6868 escapes, a parameter's value without commas (a list) or spaces
// around it.
struct ContentLine {
  std::string_view name;
  std::array<Parameter, 3> parameters;
  size_t parameterCount = 0;
  std::string_view value;

  bool split(std::string_view line) {
    if (line.find('"') != NONE) return false;
    size_t at = line.find_first_of(";:");
    if (at == NONE) return false;
    name = line.substr(0, at);
    if (!isPlainName(name)) return false;
    while (line[at] == ';') {
      const size_t end = line.find_first_of(";:", at + 1);
      if (end == NONE || parameterCount == parameters.size()) return false;
      const std::string_view text = line.substr(at + 1, end - at - 1);
      const size_t equals = text.find('=');
      if (equals == NONE) return false;
      const Parameter parameter{text.substr(0, equals), text.substr(equals + 1)};
      if (!isPlainName(parameter.name) || parameter.value.empty() ||
          parameter.value.find_first_of("\\^,=") != NONE || isBlank(parameter.value.front()) ||
          isBlank(parameter.value.back())) {
        return false;
      }
      for (size_t i = 0; i < parameterCount; ++i) {
        if (parameters[i].name == parameter.name) return false;
      }
      parameters[parameterCount++] = parameter;
      at = end;
    }
    value = line.substr(at + 1);
    // libical strips white space around a value; after a TZID it would take
    // a colon of the value as part of the zone's name.
    if (value.empty() || isBlank(value[0])) return false;
    return parameterCount == 0 || value.find(':') == NONE;
  }
};

bool isDateProperty(icalproperty_kind kind) {
  return kind == ICAL_DUE_PROPERTY || kind == ICAL_DTSTART_PROPERTY ||
         kind == ICAL_CREATED_PROPERTY || kind == ICAL_COMPLETED_PROPERTY ||
         kind == ICAL_TRIGGER_PROPERTY;
}

// Which parameters each property may have here, with which values: those
// libical takes without a word (no VALUE it would refuse for the property).
bool parametersFit(const ContentLine& line, icalproperty_kind kind) {
  for (size_t i = 0; i < line.parameterCount; ++i) {
    const Parameter& p = line.parameters[i];
    const bool start = kind == ICAL_DUE_PROPERTY || kind == ICAL_DTSTART_PROPERTY;
    const bool trigger = kind == ICAL_TRIGGER_PROPERTY;
    const bool fits =
        (p.name == "TZID" && isDateProperty(kind)) ||
        (p.name == "VALUE" && start && (p.value == "DATE" || p.value == "DATE-TIME")) ||
        (p.name == "VALUE" && trigger && (p.value == "DATE-TIME" || p.value == "DURATION")) ||
        (p.name == "RELATED" && trigger && (p.value == "START" || p.value == "END"));
    if (!fits) return false;
  }
  return true;
}

int number(std::string_view digits) {
  int n = 0;
  for (char c : digits) n = n * 10 + (c - '0');
  return n;
}

// 20250307, 20250307T093000 or 20250307T093000Z, each field in its range: a
// time every version of libical reads, and reads as this does.
std::optional<icaltimetype> plainTime(std::string_view text) {
  const bool utc = text.size() == 16 && text[15] == 'Z';
  if (text.size() != 8 && text.size() != 15 && !utc) return std::nullopt;
  for (size_t i = 0; i < std::min<size_t>(text.size(), 15); ++i) {
    if (i == 8 ? text[i] != 'T' : (text[i] < '0' || text[i] > '9')) return std::nullopt;
  }
  icaltimetype t = icaltime_null_time();
  t.year = number(text.substr(0, 4));
  t.month = number(text.substr(4, 2));
  t.day = number(text.substr(6, 2));
  t.is_date = text.size() == 8 ? 1 : 0;
  if (!t.is_date) {
    t.hour = number(text.substr(9, 2));
    t.minute = number(text.substr(11, 2));
    t.second = number(text.substr(13, 2));
  }
  if (utc) t.zone = icaltimezone_get_utc_timezone();
  // libical's reading of a text takes years after 3000, its making of a
  // value from a time refuses them.
  const bool inRange = t.year > 0 && t.year < 3000 && t.month >= 1 && t.month <= 12 && t.day >= 1 &&
                       t.day <= 31 && t.hour <= 23 && t.minute <= 59 && t.second <= 60;
  return inRange ? std::optional(t) : std::nullopt;
}

bool isTimeValue(icalvalue_kind kind) {
  return kind == ICAL_DATETIME_VALUE || kind == ICAL_DATE_VALUE;
}

struct PropertyFree {
  void operator()(icalproperty* p) const { icalproperty_free(p); }
};
struct ValueFree {
  void operator()(icalvalue* v) const { icalvalue_free(v); }
};

class Builder {
 public:
  // Makes the property of the line in `component`, as libical's parser
  // would; false where libical would complain instead.
  bool make(icalcomponent* component, icalproperty_kind kind, const ContentLine& line) {
    std::unique_ptr<icalproperty, PropertyFree> property(icalproperty_new(kind));
    if (!property) return false;
    if (kind == ICAL_X_PROPERTY) icalproperty_set_x_name(property.get(), terminated(line.name));
    icalvalue_kind valueKind = icalproperty_kind_to_value_kind(kind);
    for (size_t i = 0; i < line.parameterCount; ++i) {
      const Parameter& p = line.parameters[i];
      const icalparameter_kind parameterKind = p.name == "TZID"    ? ICAL_TZID_PARAMETER
                                               : p.name == "VALUE" ? ICAL_VALUE_PARAMETER
                                                                   : ICAL_RELATED_PARAMETER;
      icalparameter* parameter =
          icalparameter_new_from_value_string(parameterKind, terminated(p.value));
      if (!parameter) return false;
      if (parameterKind == ICAL_VALUE_PARAMETER) {
        valueKind = icalparameter_value_to_value_kind(icalparameter_get_value(parameter));
      }
      if (parameterKind == ICAL_TZID_PARAMETER) zoneNames_.emplace_back(p.value);
      icalproperty_add_parameter(property.get(), parameter);
    }
    // A plain time as libical's reading of the text would make it, sooner.
    const auto time = isTimeValue(valueKind) ? plainTime(line.value) : std::nullopt;
    icalvalue* value = !time ? icalvalue_new_from_string(valueKind, terminated(line.value))
                       : time->is_date ? icalvalue_new_date(*time)
                                       : icalvalue_new_datetime(*time);
    if (!value) return false;
    icalproperty_set_value(property.get(), value);
    icalcomponent_add_property(component, property.release());
    return true;
  }

  // Whether libical reads the line's value without complaint.
  bool check(icalproperty_kind kind, const ContentLine& line) {
    if (line.parameterCount > 0) return false;
    const icalvalue_kind valueKind = icalproperty_kind_to_value_kind(kind);
    if (isTimeValue(valueKind) && plainTime(line.value)) return true;
    // What libical's making of a value asks of a rule.
    if (valueKind == ICAL_RECUR_VALUE) {
      return libical::recurrenceFromText(terminated(line.value)).freq != ICAL_NO_RECURRENCE;
    }
    const std::unique_ptr<icalvalue, ValueFree> value(
        icalvalue_new_from_string(valueKind, terminated(line.value)));
    return value != nullptr;
  }

  // The zone names the task's times were given in.
  const std::vector<std::string>& zoneNames() const { return zoneNames_; }

 private:
  const char* terminated(std::string_view text) {
    scratch_.assign(text);
    return scratch_.c_str();
  }

  std::string scratch_;
  std::vector<std::string> zoneNames_;
};

// A property line of a VTODO or a VALARM.
bool takeProperty(Builder& builder, icalcomponent* component, const ContentLine& line,
                  bool inAlarm) {
  // libical has X-LIC- properties of its own (its errors among them).
  if (line.name.starts_with("X-LIC-")) return false;
  if (line.name.starts_with("X-")) {
    if (line.parameterCount > 0) return false;
    const bool used = inAlarm || line.name == X_DUE || line.name == X_START;
    return used ? builder.make(component, ICAL_X_PROPERTY, line) : true;
  }
  const Property* known =
      inAlarm ? find(ALARM_PROPERTIES, line.name) : find(TODO_PROPERTIES, line.name);
  if (!known) return false;
  if (known->use == Use::check) return builder.check(known->kind, line);
  return parametersFit(line, known->kind) && builder.make(component, known->kind, line);
}

class PlainReader {
 public:
  explicit PlainReader(std::string_view text) : lines_(text) {}

  std::optional<PlainTask> read() {
    std::string_view line;
    if (!lines_.next(line) || line != "BEGIN:VCALENDAR") return std::nullopt;
    task_.calendar.reset(icalcomponent_new(ICAL_VCALENDAR_COMPONENT));
    while (lines_.next(line)) {
      if (!take(line)) return std::nullopt;
    }
    if (lines_.stopped() || !ended_ || !task_.todo) return std::nullopt;
    if (skippedZones_) {
      // The zones the file defines are the calendar's; the system's win for
      // a name it knows, so only those are left to the system here.
      for (const auto& name : builder_.zoneNames()) {
        if (!ianaNameOf(name)) return std::nullopt;
      }
    }
    return std::move(task_);
  }

 private:
  bool take(std::string_view text) {
    if (ended_) return false;  // anything after the calendar
    ContentLine line;
    if (!line.split(text)) return false;
    const bool begin = line.name == "BEGIN";
    const bool end = line.name == "END";
    if (zoneDepth_ > 0) return skipZone(begin, end, line);
    if (alarm_) {
      if (text == "END:VALARM") {
        icalcomponent_add_component(todo_.get(), alarm_.release());
        return true;
      }
      return !begin && !end && takeProperty(builder_, alarm_.get(), line, true);
    }
    if (todo_) {
      if (text == "BEGIN:VALARM") {
        alarm_.reset(icalcomponent_new(ICAL_VALARM_COMPONENT));
        return true;
      }
      if (text == "END:VTODO") {
        task_.todo = todo_.get();
        icalcomponent_add_component(task_.calendar.get(), todo_.release());
        return true;
      }
      if (begin || end) return false;
      if (line.name == "RRULE") task_.rules.push_back({std::string(text), "RRULE"});
      return takeProperty(builder_, todo_.get(), line, false);
    }
    if (text == "BEGIN:VTODO" && !task_.todo) {
      todo_.reset(icalcomponent_new(ICAL_VTODO_COMPONENT));
      return true;
    }
    if (text == "BEGIN:VTIMEZONE") {
      zoneDepth_ = 1;
      skippedZones_ = true;
      return true;
    }
    if (text == "END:VCALENDAR") {
      ended_ = true;
      return true;
    }
    // The calendar's own properties are not the task's.
    return !begin && !end;
  }

  // A VTIMEZONE and the observances in it, passed over.
  bool skipZone(bool begin, bool end, const ContentLine& line) {
    if (begin) ++zoneDepth_;
    if (end) --zoneDepth_;
    return (!begin && !end) || isPlainName(line.value);
  }

  Lines lines_;
  Builder builder_;
  PlainTask task_;
  Component todo_;   // until its END
  Component alarm_;  // until its END
  int zoneDepth_ = 0;
  bool skippedZones_ = false;
  bool ended_ = false;
};

}  // namespace

std::optional<PlainTask> readPlainTask(std::string_view text) {
  return PlainReader(text).read();
}

}  // namespace tasklist
