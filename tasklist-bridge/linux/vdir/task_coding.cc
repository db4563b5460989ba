/*
 * Turns a parsed task into one run of bytes and back, with a single member list per type serving
 * both directions. The coder walks the task's list and finds the list of each nested struct in
 * turn. The order within the lists is the byte layout, so a reordering changes what stored bytes
 * mean. StoredTask adds the id, list and time, which the bytes do not carry.
 */
#include "tasklist-bridge/linux/vdir/task_coding.h"

#include <type_traits>

#include "tasklist-bridge/linux/vdir/byte_coding.h"

namespace tasklist {

// T is deduced const when writing and plain when reading. The constraint also keeps the overloads
// apart: without it each would take any type and the calls would be ambiguous.
template <class T, class Plain>
concept Either = std::same_as<std::remove_const_t<T>, Plain>;

// The fields of each type in one place, for writing (T const) and reading
// alike: a field added to one side cannot be missed by the other. Found by
// the coders (byte_coding.h) by argument-dependent lookup, so in this
// namespace.
template <class Io, Either<DateComponents> T>
void fields(Io& io, T& d) {
  io(d.year, d.month, d.day, d.hour, d.minute, d.second, d.timeZone);
}
template <class Io, Either<RecurrenceDay> T>
void fields(Io& io, T& d) {
  io(d.dayOfTheWeek, d.weekNumber);
}
template <class Io, Either<RecurrenceEnd> T>
void fields(Io& io, T& e) {
  io(e.endDate, e.occurrenceCount);
}
template <class Io, Either<RecurrenceRule> T>
void fields(Io& io, T& r) {
  io(r.frequency, r.interval, r.daysOfTheWeek, r.daysOfTheMonth, r.monthsOfTheYear,
     r.weeksOfTheYear, r.daysOfTheYear, r.setPositions, r.firstDayOfTheWeek, r.end);
}
template <class Io, Either<GeoCoordinate> T>
void fields(Io& io, T& g) {
  io(g.latitude, g.longitude);
}
template <class Io, Either<StructuredLocation> T>
void fields(Io& io, T& l) {
  io(l.title, l.radius, l.geo);
}
template <class Io, Either<Alarm> T>
void fields(Io& io, T& a) {
  io(a.absoluteDate, a.relativeOffset, a.proximity, a.location);
}
template <class Io, Either<Reminder> T>
void fields(Io& io, T& r) {
  io(r.externalId, r.title, r.notes, r.url, r.isCompleted, r.completionDate, r.priority,
     r.creationDate, r.dueDate, r.startDate, r.hasAlarms, r.recurrenceRules, r.alarms);
}
template <class Io, Either<ParsedTask> T>
void fields(Io& io, T& t) {
  // The reminder has to stay first: decodeReminder() starts at byte 0 and stops after it.
  io(t.reminder, t.uid, t.sequence, t.overriddenOccurrences, t.dueFromDuration, t.staleProperties,
     t.unreadable);
}

constexpr int64_t largestValue(Frequency) {
  return static_cast<int64_t>(Frequency::other);
}
constexpr int64_t largestValue(Proximity) {
  return static_cast<int64_t>(Proximity::leave);
}

void appendTask(const ParsedTask& task, std::string& bytes) {
  bytes::Writer write(bytes);
  write(task);
}

bool decodeReminder(std::string_view bytes, Reminder& into) {
  bytes::Reader read(bytes);
  read(into);
  // Not finished(), as the task's other fields still follow the reminder.
  return read.ok();
}

std::optional<ParsedTask> StoredTask::parsed() const {
  auto task = decodeTask(coded);
  if (task) {
    task->reminder.id = id;
    task->reminder.calendarId = listId;
    task->reminder.lastModified = lastModified;
  }
  return task;
}

bool StoredTask::reminderInto(Reminder& into) const {
  if (!decodeReminder(coded, into)) return false;
  // A reused `into` still has these three from the task before, since decoding does not touch
  // them.
  into.id = id;
  into.calendarId = listId;
  into.lastModified = lastModified;
  return true;
}

std::optional<ParsedTask> decodeTask(std::string_view bytes) {
  std::optional<ParsedTask> task(std::in_place);
  bytes::Reader read(bytes);
  read(*task);
  // Bytes left over count as failure too; the reset drops what was already filled in.
  if (!read.finished()) task.reset();
  return task;
}

}  // namespace tasklist
