// The reminders of a listReminders reply, encoded: the largest reply there
// is, and the last step of a first list of a large store.
#pragma once

#include <functional>

#include "protocol/json_writer.h"
#include "tasklist-bridge/reminder_store.h"

namespace tasklist {

// Writes the reminders of `all` that `keep` takes, in order, as the next
// values of the array `out` is in, up to `cap` of them; returns how many
// `keep` took, those past the cap too. A long list written whole is encoded
// on two more threads, a few hundred reminders at a time, and written here
// in order as it is done, never far ahead of what the writing has reached.
size_t encodeListed(nexil::JsonWriter& out, const FetchedReminders& all,
                    const std::function<bool(const Reminder&)>& keep, size_t cap);

}  // namespace tasklist
