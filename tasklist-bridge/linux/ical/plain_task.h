// A quicker reading of a task file in the plain form nearly every program
// writes (one VTODO, upper-case names, no quotes, only the parameters TZID,
// VALUE and RELATED). libical's parser has no such shortcut: it copies each
// line several times and looks every name up in its tables one entry at a
// time, which at a first read of 100,000 files is most of the time taken.
// This reads the lines itself and makes, straight from them, the libical
// components that parser would make for what the reading of a task looks
// at, each value read by libical's own functions. A file in any other form
// is not read here; libical's parser reads it. Both readings must give the
// same task: the tests and a fuzz target compare them.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "tasklist-bridge/linux/ical/ical_component.h"
#include "tasklist-bridge/linux/ical/ical_lines.h"

namespace tasklist {

struct PlainTask {
  // A VCALENDAR holding the VTODO, with the properties and VALARMs of the
  // VTODO that the reading of a task uses; a VTIMEZONE is left out, as
  // every TZID of the task names a zone the system knows.
  Component calendar;
  icalcomponent* todo = nullptr;
  // The task's RRULE lines, unfolded: the reading of a task takes its rules
  // from them, and the VTODO has no RRULE property.
  std::vector<IcalLine> rules;
};

// Nothing when the text is not in the plain form.
std::optional<PlainTask> readPlainTask(std::string_view text);

}  // namespace tasklist
