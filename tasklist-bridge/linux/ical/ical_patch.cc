// Writing a reminder's changes into a task file's text: first the lines to
// replace and to add are chosen, then they are spliced into the VTODO, every
// other line kept byte for byte.
#include "tasklist-bridge/linux/ical/ical_patch.h"

#include <libical/ical.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <set>

#include "tasklist-bridge/linux/ical/ical_dates.h"
#include "tasklist-bridge/linux/ical/ical_lines.h"
#include "tasklist-bridge/linux/ical/ical_task.h"
#include "tasklist-bridge/linux/ical/ical_time.h"

namespace tasklist {
namespace {

using std::chrono::seconds;

struct PropertyFree {
  void operator()(icalproperty* p) const { icalproperty_free(p); }
};
using Property = std::unique_ptr<icalproperty, PropertyFree>;

// What a change does to the VTODO's own lines.
struct Patch {
  std::set<std::string> replaced;  // names of the lines that go
  std::vector<std::string> added;  // whole lines that come, before END:VTODO
  std::vector<std::string> zones;  // IANA names whose VTIMEZONE the file needs
};

// libical's folded CRLF text for one property, in the file's line endings.
std::string propertyText(Property prop, const std::string& eol) {
  char* raw = icalproperty_as_ical_string_r(prop.get());
  std::string text = raw;
  free(raw);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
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
  auto secs = std::chrono::floor<seconds>(t.time_since_epoch()).count();
  return icaltime_from_timet_with_zone(static_cast<time_t>(secs), 0,
                                       icaltimezone_get_utc_timezone());
}

Property dateProperty(icalproperty_kind kind, const DateComponents& c) {
  icaltimetype t = *asIcalTime(c);
  Property p(kind == ICAL_DUE_PROPERTY ? icalproperty_new_due(t) : icalproperty_new_dtstart(t));
  if (t.is_date) {
    icalproperty_add_parameter(p.get(), icalparameter_new_value(ICAL_VALUE_DATE));
  } else if (c.timeZone && *c.timeZone != "UTC") {
    icalproperty_add_parameter(p.get(), icalparameter_new_tzid(c.timeZone->c_str()));
  }
  return p;
}

// A DUE or DTSTART for a record iCalendar holds exactly.
void addStandard(Patch& patch, icalproperty_kind kind, const DateComponents& c,
                 const std::string& eol) {
  patch.added.push_back(propertyText(dateProperty(kind, c), eol));
  if (c.timeZone && *c.timeZone != "UTC" && c.hour) patch.zones.push_back(*c.timeZone);
}

// Our own property with the record exactly, and beside it the standard one
// other tools read (none when there is no valid one).
void addExactBeside(Patch& patch, icalproperty_kind kind, const char* xName,
                    const DateComponents& exact, const std::optional<DateComponents>& standard,
                    const std::string& eol) {
  Property x(icalproperty_new_x(componentsText(exact).c_str()));
  icalproperty_set_x_name(x.get(), xName);
  patch.added.push_back(propertyText(std::move(x), eol));
  if (standard) addStandard(patch, kind, *standard, eol);
}

void addDate(Patch& patch, icalproperty_kind kind, const char* xName,
             const std::optional<DateComponents>& c, const std::string& eol) {
  if (!c) return;
  if (asIcalTime(*c)) {
    addStandard(patch, kind, *c, eol);
    return;
  }
  // iCalendar cannot hold it: a plain date of its day keeps it visible to
  // other tools where there is a valid one.
  DateComponents day{.year = c->year, .month = c->month, .day = c->day};
  addExactBeside(patch, kind, xName, *c, asIcalTime(day) ? std::optional(day) : std::nullopt, eol);
}

void replaceText(Patch& patch, const char* name, const std::optional<std::string>& before,
                 const std::optional<std::string>& after, icalproperty* (*make)(const char*),
                 const std::string& eol) {
  std::optional<std::string> wanted = after ? std::optional(asFileText(*after)) : std::nullopt;
  if (wanted == before) return;
  patch.replaced.insert(name);
  if (wanted) patch.added.push_back(propertyText(Property(make(wanted->c_str())), eol));
}

// The lines the change from `before` to `after` takes out and puts in.
Patch chooseLines(const ParsedTask& before, const Reminder& after, Timestamp now,
                  const std::string& eol) {
  const Reminder& old = before.reminder;
  Patch patch;
  patch.replaced = {"LAST-MODIFIED", "DTSTAMP", "SEQUENCE"};
  patch.replaced.insert(before.staleProperties.begin(), before.staleProperties.end());
  patch.added.push_back(propertyText(Property(icalproperty_new_lastmodified(utcTime(now))), eol));
  patch.added.push_back(propertyText(Property(icalproperty_new_dtstamp(utcTime(now))), eol));
  patch.added.push_back(propertyText(
      Property(icalproperty_new_sequence(static_cast<int>(before.sequence + 1))), eol));
  replaceText(patch, "SUMMARY", old.title, after.title, icalproperty_new_summary, eol);
  replaceText(patch, "DESCRIPTION", old.notes, after.notes, icalproperty_new_description, eol);
  if (after.url != old.url) {
    patch.replaced.insert("URL");
    if (after.url) {
      patch.added.push_back(propertyText(Property(icalproperty_new_url(after.url->c_str())), eol));
    }
  }
  if (after.priority != old.priority) {
    patch.replaced.insert("PRIORITY");
    if (after.priority != 0) {
      patch.added.push_back(
          propertyText(Property(icalproperty_new_priority(static_cast<int>(after.priority))), eol));
    }
  }
  const bool startMoves = after.startDate != old.startDate;
  const bool dueMoves = after.dueDate != old.dueDate;
  if (dueMoves || (before.dueFromDuration && startMoves)) {
    // A VTODO has DUE or DURATION, never both: a new due date takes the
    // duration's place (DTSTART stays); so does the due date a duration
    // meant once the start it counts from moves.
    patch.replaced.insert({"DUE", X_DUE, "DURATION"});
    addDate(patch, ICAL_DUE_PROPERTY, X_DUE, after.dueDate, eol);
  }
  // The start is written in the due's kind: again when the due moves and
  // either the old or the new pair is of two kinds.
  auto inDueKind = [](const Reminder& r) -> std::optional<DateComponents> {
    if (!r.startDate || !r.dueDate) return std::nullopt;
    return startInDueKind(*r.startDate, *r.dueDate);
  };
  const auto startWritten = inDueKind(after);
  if (startMoves || (dueMoves && (startWritten || inDueKind(old)))) {
    patch.replaced.insert({"DTSTART", X_START});
    if (startWritten) {
      addExactBeside(patch, ICAL_DTSTART_PROPERTY, X_START, *after.startDate, *startWritten, eol);
    } else {
      addDate(patch, ICAL_DTSTART_PROPERTY, X_START, after.startDate, eol);
    }
  }
  if (after.isCompleted != old.isCompleted || after.completionDate != old.completionDate) {
    patch.replaced.insert({"STATUS", "COMPLETED", "PERCENT-COMPLETE"});
    if (after.isCompleted) {
      patch.added.push_back(
          propertyText(Property(icalproperty_new_status(ICAL_STATUS_COMPLETED)), eol));
      if (after.completionDate) {
        patch.added.push_back(propertyText(
            Property(icalproperty_new_completed(utcTime(*after.completionDate))), eol));
      }
      patch.added.push_back(propertyText(Property(icalproperty_new_percentcomplete(100)), eol));
    } else {
      patch.added.push_back(
          propertyText(Property(icalproperty_new_status(ICAL_STATUS_NEEDSACTION)), eol));
    }
  }
  return patch;
}

// The text with the patch applied to the VTODO, and the VTIMEZONEs the new
// lines name and the file lacks put before it.
std::string splice(const std::string& original, const Patch& patch, const std::string& eol) {
  std::vector<IcalLine> lines = splitLines(original, eol);
  std::set<std::string> present;  // TZIDs of the file's VTIMEZONEs
  int depth = 0;
  for (const IcalLine& line : lines) {
    if (upperAscii(line.raw) == "BEGIN:VTIMEZONE") depth = 1;
    if (depth == 1 && line.name == "TZID") present.insert(line.value());
    if (upperAscii(line.raw) == "END:VTIMEZONE") depth = 0;
  }
  std::string out;
  depth = 0;  // 1 inside the VTODO itself, more inside its VALARMs
  for (const IcalLine& line : lines) {
    std::string upperRaw = upperAscii(line.raw);
    if (upperRaw == "BEGIN:VTODO") {
      for (const auto& zone : patch.zones) {
        if (!present.insert(zone).second) continue;
        if (std::string vtz = vtimezoneText(zone, eol); !vtz.empty()) out += vtz + eol;
      }
    }
    if (depth >= 1 && line.name == "BEGIN") ++depth;
    if (upperRaw == "BEGIN:VTODO") depth = 1;
    if (depth == 1 && upperRaw == "END:VTODO") {
      for (const auto& added : patch.added) out += added + eol;
      depth = 0;
    } else if (depth > 1 && line.name == "END") {
      --depth;
    } else if (depth == 1 && patch.replaced.contains(line.name)) {
      continue;
    }
    out += line.raw + eol;
  }
  return out;
}

// Whether the text reads back as the task with these fields (iCalendar keeps
// whole seconds of a completion time, and line breaks as LF).
bool readsBackAs(const std::string& text, const std::string& uid, const Reminder& wanted) {
  auto parsed = parseTaskFile(text);
  auto* task = std::get_if<ParsedTask>(&parsed);
  if (!task || task->uid != uid) return false;
  const Reminder& got = task->reminder;
  auto fileText = [](const std::optional<std::string>& t) -> std::optional<std::string> {
    return t ? std::optional(asFileText(*t)) : std::nullopt;
  };
  auto wholeSeconds = [](const std::optional<Timestamp>& t) -> std::optional<Timestamp> {
    if (!t) return t;
    return std::chrono::floor<seconds>(*t);
  };
  return got.title == fileText(wanted.title) && got.notes == fileText(wanted.notes) &&
         got.url == wanted.url && got.priority == wanted.priority &&
         got.dueDate == wanted.dueDate && got.startDate == wanted.startDate &&
         got.isCompleted == wanted.isCompleted &&
         got.completionDate == wholeSeconds(wanted.completionDate);
}

}  // namespace

std::optional<std::string> updatedTaskText(const std::string& original, const ParsedTask& before,
                                           const Reminder& after, Timestamp now) {
  if (before.overriddenOccurrences) return std::nullopt;
  const std::string eol = lineEndingOf(original);
  std::string text = splice(original, chooseLines(before, after, now, eol), eol);
  if (!readsBackAs(text, before.uid, after)) return std::nullopt;
  return text;
}

std::optional<std::string> newTaskText(const Reminder& reminder, const std::string& uid,
                                       Timestamp now) {
  const std::string eol = "\r\n";
  std::string skeleton = "BEGIN:VCALENDAR" + eol + "VERSION:2.0" + eol + "PRODID:" + PRODID + eol +
                         "BEGIN:VTODO" + eol +
                         propertyText(Property(icalproperty_new_uid(uid.c_str())), eol) + eol +
                         propertyText(Property(icalproperty_new_created(utcTime(now))), eol) + eol +
                         "END:VTODO" + eol + "END:VCALENDAR" + eol;
  ParsedTask empty;
  empty.uid = uid;
  empty.sequence = -1;
  return updatedTaskText(skeleton, empty, reminder, now);
}

}  // namespace tasklist
