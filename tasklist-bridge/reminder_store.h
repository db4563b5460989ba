// What the tasklist bridge needs from a reminders store, and the data it reads
// back: lists (with their sources and colours) and reminders (with recurrence
// rules, alarms and date components). Reminders travel as values: a command
// reads one, changes it, and hands it back to save.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tasklist-bridge/status.h"

namespace tasklist {

// An instant, with millisecond precision.
using Timestamp = std::chrono::sys_time<std::chrono::milliseconds>;

// The wall clock a store dates what it writes by; tests give their own.
using WallClock = std::function<Timestamp()>;
inline Timestamp systemNow() {
  return std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now());
}

// A calendar date with an optional time of day and an optional time zone.
// Any field may be unset; nothing checks ranges.
struct DateComponents {
  std::optional<int64_t> year, month, day, hour, minute, second;
  std::optional<std::string> timeZone;  // an IANA zone name
  bool operator==(const DateComponents&) const = default;
};

struct RecurrenceDay {
  int dayOfTheWeek;    // 1 Sunday ... 7 Saturday
  int weekNumber = 0;  // 0 every week; else the week in the month or year, negative from the end
  bool operator==(const RecurrenceDay&) const = default;
};

struct RecurrenceEnd {
  std::optional<Timestamp> endDate;
  int64_t occurrenceCount = 0;
  bool operator==(const RecurrenceEnd&) const = default;
};

enum class Frequency { daily, weekly, monthly, yearly, other };

struct RecurrenceRule {
  Frequency frequency = Frequency::daily;
  int64_t interval = 1;
  std::optional<std::vector<RecurrenceDay>> daysOfTheWeek;
  std::optional<std::vector<int64_t>> daysOfTheMonth, monthsOfTheYear, weeksOfTheYear,
      daysOfTheYear, setPositions;
  int firstDayOfTheWeek = 0;  // 0 the store's default, else 1 Sunday ... 7 Saturday
  std::optional<RecurrenceEnd> end;
  bool operator==(const RecurrenceRule&) const = default;
};

struct GeoCoordinate {
  double latitude, longitude;
  bool operator==(const GeoCoordinate&) const = default;
};

struct StructuredLocation {
  std::optional<std::string> title;
  double radius = 0;
  std::optional<GeoCoordinate> geo;
  bool operator==(const StructuredLocation&) const = default;
};

enum class Proximity { none, enter, leave };

struct Alarm {
  std::optional<Timestamp> absoluteDate;
  double relativeOffset = 0;  // seconds from the due time, negative before it
  Proximity proximity = Proximity::none;
  std::optional<StructuredLocation> location;
  bool operator==(const Alarm&) const = default;
};

enum class SourceType { local, exchange, calDAV, mobileMe, subscribed, birthday, unknown };

struct Source {
  SourceType type = SourceType::local;
  std::string identifier;
  std::string title;
  bool operator==(const Source&) const = default;
};

struct ReminderList {
  std::string id;
  std::string title;
  // Colour-space components followed by alpha (RGBA, grey+alpha, CMYK+alpha).
  std::optional<std::vector<double>> color;
  std::optional<Source> source;
  bool allowsContentModifications = true;
  bool isImmutable = false;
  bool operator==(const ReminderList&) const = default;
};

struct Reminder {
  std::string id;  // empty until first saved
  std::optional<std::string> externalId;
  std::optional<std::string> calendarId;
  std::optional<std::string> title;
  std::optional<std::string> notes;
  std::optional<std::string> url;
  bool isCompleted = false;
  std::optional<Timestamp> completionDate;
  int64_t priority = 0;  // 0 none, 1 highest ... 9 lowest
  std::optional<Timestamp> creationDate;
  std::optional<Timestamp> lastModified;
  std::optional<DateComponents> dueDate;
  std::optional<DateComponents> startDate;
  bool hasAlarms = false;
  std::optional<std::vector<RecurrenceRule>> recurrenceRules;
  std::optional<std::vector<Alarm>> alarms;
  bool operator==(const Reminder&) const = default;
};

// A store dates a completion it is not told the date of, but only when the
// reminder becomes completed (`before` is the stored one, none for a new
// reminder): a task another program marked completed without a date keeps
// having none through an unrelated change.
inline void dateNewCompletion(Reminder& reminder, const Reminder* before, Timestamp now) {
  bool becomesCompleted = reminder.isCompleted && !(before && before->isCompleted);
  if (becomesCompleted && !reminder.completionDate) reminder.completionDate = now;
}

enum class AccessStatus { notDetermined, restricted, denied, fullAccess, writeOnly };

// What a fetch found, read one at a time: a store may keep its reminders in a
// compact form and make each only while it is read, so that a list of a
// hundred thousand never has them all made at once. Several threads may
// read at once, each with a scratch reminder of its own.
class FetchedReminders {
 public:
  virtual ~FetchedReminders() = default;
  virtual size_t size() const = 0;
  // The reminder at `index`, made in `scratch` when the store keeps it in
  // another form: valid until scratch is used again.
  virtual const Reminder& at(size_t index, Reminder& scratch) const = 0;

  template <class Visit>
  void forEach(Visit&& visit) const {
    Reminder scratch;
    for (size_t i = 0; i < size(); ++i) visit(at(i, scratch));
  }
};

// Reminders held whole, shared with the store that holds them, so that
// listing thousands copies none.
class SharedReminders final : public FetchedReminders {
 public:
  explicit SharedReminders(std::vector<std::shared_ptr<const Reminder>> all = {})
      : all_(std::move(all)) {}
  size_t size() const override { return all_.size(); }
  const Reminder& at(size_t index, Reminder& /*scratch*/) const override { return *all_[index]; }

 private:
  std::vector<std::shared_ptr<const Reminder>> all_;
};

class ReminderStore {
 public:
  using AccessCallback = std::function<void(bool granted, const Status& status)>;
  using SharedReminder = std::shared_ptr<const Reminder>;
  using Fetched = std::shared_ptr<const FetchedReminders>;
  using FetchCallback = std::function<void(Fetched)>;

  virtual ~ReminderStore() = default;

  virtual AccessStatus accessStatus() = 0;
  // Calls done once, possibly on another thread, possibly much later.
  virtual void requestAccess(AccessCallback done) = 0;
  // Later reads see changes made outside the bridge.
  virtual void refresh() = 0;
  virtual std::vector<ReminderList> lists() = 0;
  virtual std::optional<Reminder> reminder(const std::string& id) = 0;
  // The reminders of the given lists (all lists when none), in the store's
  // order, delivered once through done, possibly on another thread.
  virtual void fetchReminders(const std::optional<std::vector<std::string>>& listIds,
                              FetchCallback done) = 0;
  // A new reminder that is not saved yet.
  virtual Reminder newReminder() = 0;
  // Saves (creating when the id is empty) and, on success, updates the
  // reminder with what the store set (id, dates). A conflict means another
  // program changed the reminder since it was read; nothing was written then.
  virtual Status save(Reminder& reminder) = 0;
  // A conflict as for save; readOnly when the list does not allow changes.
  virtual Status remove(const Reminder& reminder) = 0;
  // Called after each change of the store, on whatever thread notices it:
  // perhaps one that the store's own calls wait for (a desktop store's event
  // loop). So `onChange` must not call the store; it hands the news on (the
  // bridge writes an event, and the parent asks).
  virtual void setChangeObserver(std::function<void()> onChange) = 0;
};

}  // namespace tasklist
