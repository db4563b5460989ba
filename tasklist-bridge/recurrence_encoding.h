// JSON forms of recurrence rules and alarms (read-only for the parent).
#pragma once

#include "tasklist-bridge/dates.h"
#include "tasklist-bridge/reminder_store.h"

namespace tasklist {

std::string frequencyName(Frequency frequency);
void encodeRecurrence(nexil::JsonWriter& out, const RecurrenceRule& rule);
std::string encodeRecurrence(const RecurrenceRule& rule);
void encodeAlarm(nexil::JsonWriter& out, const Alarm& alarm);
std::string encodeAlarm(const Alarm& alarm);

}  // namespace tasklist
