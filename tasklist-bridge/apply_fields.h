// Writing the parent's fields onto a reminder, and the check that the
// reminder has not changed since the parent read it.
#pragma once

#include <optional>
#include <string>

#include "tasklist-bridge/dates.h"
#include "tasklist-bridge/reminder_store.h"

namespace tasklist {

// Applies title, notes, url, priority, dueDate, startDate, isCompleted (with
// completionDate) and calendarId, in that order; a key that is absent changes
// nothing. Fails with notFound or readOnly when calendarId names no list or a
// read-only one, with the earlier fields already applied. Never saves.
Status applyFields(const Json& fields, Reminder& reminder, ReminderStore& store);

// True unless `expected` is a string that differs from the reminder's
// lastModified text (a reminder without one always matches).
bool lastModifiedMatches(const Reminder& reminder, const Json* expected);

// Whether a text reads as a URL: non-empty, and only characters that a URI
// may hold, with every "%" starting an escape of two hex digits.
bool isUrl(const std::string& text);

}  // namespace tasklist
