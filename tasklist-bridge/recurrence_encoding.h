// JSON forms of recurrence rules and alarms (read-only for the parent).
#pragma once

#include "tasklist-bridge/dates.h"
#include "tasklist-bridge/reminder_store.h"

namespace tasklist {

std::string frequencyName(int frequency);
Json encodeRecurrence(const RecurrenceRule& rule);
Json encodeAlarm(const Alarm& alarm);

}  // namespace tasklist
