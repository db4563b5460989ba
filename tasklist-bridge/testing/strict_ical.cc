/*
 * Judges a task file in two passes: first the raw text, since line endings and lengths are gone
 * once it is parsed, then the component tree that libical builds from it. Each check adds its
 * sentences to one shared set, where equal ones merge. A text that does not parse to a single
 * VCALENDAR ends the judging early; other faults are gathered side by side.
 */
#include "tasklist-bridge/testing/strict_ical.h"

#include <libical/ical.h>

#include <memory>
#include <set>
#include <string_view>

#include "tasklist-bridge/linux/ical/ical_component.h"

namespace tasklist {
namespace {

const char* kindName(icalcomponent* c) {
  return icalcomponent_kind_to_string(icalcomponent_isa(c));
}

// The X-LIC-ERROR properties libical leaves in the tree, wherever they are.
void collectErrors(icalcomponent* c, std::set<std::string>& problems) {
  for (icalproperty* p = icalcomponent_get_first_property(c, ICAL_XLICERROR_PROPERTY); p;
       p = icalcomponent_get_next_property(c, ICAL_XLICERROR_PROPERTY)) {
    problems.insert(std::string(kindName(c)) + ": " + icalproperty_get_xlicerror(p));
  }
  // libical keeps the iteration position inside the component, so the recursion, which walks only
  // the inner one, does not disturb this loop.
  for (icalcomponent* inner = icalcomponent_get_first_component(c, ICAL_ANY_COMPONENT); inner;
       inner = icalcomponent_get_next_component(c, ICAL_ANY_COMPONENT)) {
    collectErrors(inner, problems);
  }
}

// Content lines: CR LF endings and at most 75 octets each (RFC 5545 3.1).
// Said once per kind of fault and property, so that two texts' problems can
// be compared.
void checkLines(std::string_view text, std::set<std::string>& problems) {
  // For "A\r\nB" the first line ends at index 2 and start moves to 3; no further line break is
  // found, so the missing ending is reported. An empty text passes here and is caught by the
  // parse.
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      problems.insert("the text does not end with a line break");
      return;
    }
    std::string_view line = text.substr(start, end - start);
    // The empty test comes first because back() on an empty view is undefined. A bare LF therefore
    // counts as a wrong ending.
    if (line.empty() || line.back() != '\r') {
      problems.insert("a line does not end with CR LF");
    } else {
      // The CR is dropped so that the limit covers the content alone: 75 octets plus CR LF still
      // pass.
      line.remove_suffix(1);
    }
    // size() counts bytes, not characters, so a three-byte UTF-8 character uses three of the 75.
    if (line.size() > 75) {
      // The name ends at the first ";" or ":", so the value stays out of the message. A folded
      // continuation line has no name and is reported by its own text up to such a character, or
      // whole.
      problems.insert("a line is over 75 octets: " +
                      std::string(line.substr(0, line.find_first_of(";:"))));
    }
    start = end + 1;
  }
}

// Counts the component's own properties only, not those of components nested in it, such as an
// alarm in a task.
int count(icalcomponent* c, icalproperty_kind kind) {
  return icalcomponent_count_properties(c, kind);
}

std::set<std::string> zoneIds(icalcomponent* calendar) {
  std::set<std::string> ids;
  for (icalcomponent* z = icalcomponent_get_first_component(calendar, ICAL_VTIMEZONE_COMPONENT); z;
       z = icalcomponent_get_next_component(calendar, ICAL_VTIMEZONE_COMPONENT)) {
    icalproperty* id = icalcomponent_get_first_property(z, ICAL_TZID_PROPERTY);
    // A VTIMEZONE without a TZID defines no name, so references to it are reported later.
    if (id) ids.insert(icalproperty_get_tzid(id));
  }
  return ids;
}

// Every TZID parameter names a VTIMEZONE of the calendar (RFC 5545 3.2.19).
void checkZonesDefined(icalcomponent* c, const std::set<std::string>& defined,
                       std::set<std::string>& problems) {
  for (icalproperty* p = icalcomponent_get_first_property(c, ICAL_ANY_PROPERTY); p;
       p = icalcomponent_get_next_property(c, ICAL_ANY_PROPERTY)) {
    icalparameter* tzid = icalproperty_get_first_parameter(p, ICAL_TZID_PARAMETER);
    // Properties without a TZID parameter, such as UTC or floating times, have nothing to look up
    // and pass.
    if (tzid && !defined.contains(icalparameter_get_tzid(tzid))) {
      problems.insert(std::string(icalproperty_get_property_name(p)) + " names zone " +
                      icalparameter_get_tzid(tzid) + " that no VTIMEZONE defines");
    }
  }
  for (icalcomponent* inner = icalcomponent_get_first_component(c, ICAL_ANY_COMPONENT); inner;
       inner = icalcomponent_get_next_component(c, ICAL_ANY_COMPONENT)) {
    // VTIMEZONEs are the definitions themselves, so the search for references does not enter them.
    if (icalcomponent_isa(inner) != ICAL_VTIMEZONE_COMPONENT) {
      checkZonesDefined(inner, defined, problems);
    }
  }
}

// An absent property passes; whether it is required is decided elsewhere. A value such as
// 20240102T100000, without the final Z, is floating and gets reported.
void checkUtc(icalcomponent* todo, icalproperty_kind kind, std::set<std::string>& problems) {
  icalproperty* p = icalcomponent_get_first_property(todo, kind);
  if (!p) return;
  icaltimetype t = icalvalue_get_datetime(icalproperty_get_value(p));
  if (t.is_date || !icaltime_is_utc(t)) {
    problems.insert(std::string(icalproperty_get_property_name(p)) + " is not a UTC DATE-TIME");
  }
}

// Reads the value as written, without applying its TZID, which is enough to tell a DATE from a
// DATE-TIME. A missing property gives the null time.
icaltimetype timeOf(icalcomponent* todo, icalproperty_kind kind) {
  icalproperty* p = icalcomponent_get_first_property(todo, kind);
  return p ? icalvalue_get_datetime(icalproperty_get_value(p)) : icaltime_null_time();
}

// RFC 5545 3.6.2 and 3.8.2.3, which libical's tables do not enforce.
void checkTodo(icalcomponent* todo, std::set<std::string>& problems) {
  for (auto [kind, name] :
       {std::pair{ICAL_UID_PROPERTY, "UID"}, {ICAL_DTSTAMP_PROPERTY, "DTSTAMP"}}) {
    // Comparing with one catches both a missing property and a repeated one.
    if (count(todo, kind) != 1) problems.insert(std::string("a VTODO needs exactly one ") + name);
  }
  bool due = count(todo, ICAL_DUE_PROPERTY) > 0;
  bool duration = count(todo, ICAL_DURATION_PROPERTY) > 0;
  bool start = count(todo, ICAL_DTSTART_PROPERTY) > 0;
  if (due && duration) problems.insert("a VTODO holds both DUE and DURATION");
  if (duration && !start) problems.insert("a VTODO's DURATION needs a DTSTART");
  if (due && start) {
    icaltimetype dueTime = icalcomponent_get_due(todo);
    icaltimetype startTime = icalcomponent_get_dtstart(todo);
    // The kinds are compared first, because a day and an instant have no clear order: a DUE of
    // 20240105 against a DTSTART of 20240105T090000Z is reported as a mismatch, not as too early.
    if (timeOf(todo, ICAL_DUE_PROPERTY).is_date != timeOf(todo, ICAL_DTSTART_PROPERTY).is_date) {
      problems.insert("DUE and DTSTART are of different kinds (DATE and DATE-TIME)");
    } else if (icaltime_compare(dueTime, startTime) < 0) {
      // RFC 5545 asks for a DUE later than the DTSTART; the same instant is
      // what the common clients write for a task of one moment, and what
      // servers accept, so only an earlier one is refused here.
      problems.insert("DUE is before DTSTART");
    }
  }
  for (icalproperty_kind kind : {ICAL_COMPLETED_PROPERTY, ICAL_DTSTAMP_PROPERTY,
                                 ICAL_LASTMODIFIED_PROPERTY, ICAL_CREATED_PROPERTY}) {
    checkUtc(todo, kind, problems);
  }
  if (icalproperty* p = icalcomponent_get_first_property(todo, ICAL_PERCENTCOMPLETE_PROPERTY)) {
    int percent = icalproperty_get_percentcomplete(p);
    // Both ends are allowed: 100 passes and 101 is reported.
    if (percent < 0 || percent > 100) problems.insert("PERCENT-COMPLETE is out of 0..100");
  }
  if (icalproperty* p = icalcomponent_get_first_property(todo, ICAL_PRIORITY_PROPERTY)) {
    int priority = icalproperty_get_priority(p);
    // 0 is valid and stands for an undefined priority.
    if (priority < 0 || priority > 9) problems.insert("PRIORITY is out of 0..9");
  }
  if (icalproperty* p = icalcomponent_get_first_property(todo, ICAL_STATUS_PROPERTY)) {
    icalproperty_status status = icalproperty_get_status(p);
    // A status that exists for other components, such as CONFIRMED for events, parses well but is
    // refused here.
    if (status != ICAL_STATUS_NEEDSACTION && status != ICAL_STATUS_COMPLETED &&
        status != ICAL_STATUS_INPROCESS && status != ICAL_STATUS_CANCELLED) {
      problems.insert("STATUS is not one a VTODO may have");
    }
  }
}

}  // namespace

std::set<std::string> strictProblems(const std::string& text) {
  std::set<std::string> problems;
  checkLines(text, problems);
  // The parser stops at the first NUL, while checkLines has gone through the whole string.
  Component calendar(icalparser_parse_string(text.c_str()));
  // libical wraps several top-level components in a root of another kind, so two calendars in one
  // text fail here as well.
  if (!calendar || icalcomponent_isa(calendar.get()) != ICAL_VCALENDAR_COMPONENT) {
    problems.emplace("the text is not one VCALENDAR");
    return problems;
  }
  // The restriction check can itself add X-LIC-ERROR properties to the tree, so it has to run
  // before collectErrors for their details to be reported.
  if (!icalrestriction_check(calendar.get())) problems.emplace("libical's restrictions fail");
  collectErrors(calendar.get(), problems);
  checkZonesDefined(calendar.get(), zoneIds(calendar.get()), problems);
  for (icalcomponent* todo =
           icalcomponent_get_first_component(calendar.get(), ICAL_VTODO_COMPONENT);
       todo; todo = icalcomponent_get_next_component(calendar.get(), ICAL_VTODO_COMPONENT)) {
    checkTodo(todo, problems);
  }
  return problems;
}

}  // namespace tasklist
