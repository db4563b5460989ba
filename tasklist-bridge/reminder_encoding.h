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

// Written as text straight away: a list of thousands of reminders is the
// largest reply there is, and text that is not UTF-8 in a user's files
// becomes U+FFFD instead of costing the reply.
void encodeReminder(nexil::JsonWriter& out, const Reminder& reminder);
std::string encodeReminder(const Reminder& reminder);
void encodeCalendar(nexil::JsonWriter& out, const ReminderList& list);
std::string encodeCalendar(const ReminderList& list);
// "#RRGGBB" from the first three components, whatever the colour space;
// none with fewer than three components or one that is not a finite number.
std::optional<std::string> hexColor(const std::optional<std::vector<double>>& components);

}  // namespace tasklist
