// JSON forms of reminders and reminder lists. Every key is always present,
// with null for a missing value (a reminder's "title" is then "", its
// "alarms" []).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "protocol/json_writer.h"
#include "tasklist-bridge/dates.h"
#include "tasklist-bridge/reminder_store.h"

namespace tasklist {

// A reminder is written as text straight away: a list of thousands is the
// largest reply there is.
void encodeReminder(nexil::JsonWriter& out, const Reminder& reminder);
std::string encodeReminder(const Reminder& reminder);
Json encodeCalendar(const ReminderList& list);
// "#RRGGBB" from the first three components, whatever the colour space;
// none with fewer than three components or one that is not a finite number.
std::optional<std::string> hexColor(const std::optional<std::vector<double>>& components);

}  // namespace tasklist
