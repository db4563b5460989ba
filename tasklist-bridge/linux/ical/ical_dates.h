// Date-components records in a task file. DUE and DTSTART hold what
// iCalendar can: a DATE, or a DATE-TIME (UTC, floating or in a zone). What it
// cannot (a month without a day, a minute without an hour, a zone on a date)
// travels in a property of our own beside a plain DATE of the same day, which
// keeps it visible to other tools.
#pragma once

#include <libical/ical.h>

#include <optional>
#include <string>

#include "tasklist-bridge/reminder_store.h"
#include "tasklist-bridge/status.h"

namespace tasklist {

inline constexpr const char* X_DUE = "X-NEXIL-DUE-COMPONENTS";
inline constexpr const char* X_START = "X-NEXIL-START-COMPONENTS";

// "y=2025 m=3 mm=5 tz=Europe/Berlin", or "none" for a record with nothing set.
std::string componentsText(const DateComponents& components);
std::optional<DateComponents> parseComponentsText(const std::string& text);

// The record as a DUE or DTSTART value holds it, when iCalendar can hold it
// exactly and every field is in range.
std::optional<icaltimetype> asIcalTime(const DateComponents& components);

// Whether our own property still describes the standard one: written beside
// a DATE of its year, month and day when it has all three (which the DATE
// must still be), or, for a start without a time, beside the first moment of
// that day (written so in a timed due's kind, startInDueKind); alone
// otherwise (so no DUE or DTSTART may have come).
bool refines(const DateComponents& ours, const std::optional<icaltimetype>& standard, bool isStart);

// RFC 5545 wants a VTODO's DTSTART of its DUE's kind, DATE or DATE-TIME. A
// start of the other kind is written in the due's, since the due is what the
// reminder is about and what other clients alert on: an all-day start as the
// first moment of its day in the due's zone, a timed start as its date. The
// record to write as DTSTART when that is needed (the exact start then goes
// in our own property beside it); none when the start is written as it is.
std::optional<DateComponents> startInDueKind(const DateComponents& start,
                                             const DateComponents& due);

// Why the reminder's dueDate and startDate cannot be written as a VTODO's DUE
// and DTSTART, if a save changes either (before: the stored reminder, none
// for a new one): RFC 5545 wants the DUE not before the DTSTART as written;
// strict servers and clients refuse anything else.
std::optional<std::string> datesProblem(const Reminder& after, const Reminder* before);

// What every store does before it writes a reminder as a task: refuses dates
// RFC 5545 forbids (datesProblem, as Status::invalid) and dates a completion
// that is new (dateNewCompletion).
Status readyToWrite(Reminder& reminder, const Reminder* before, Timestamp now);

}  // namespace tasklist
