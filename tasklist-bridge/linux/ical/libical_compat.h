// What differs between libical 3.0 (Debian 12 and 13) and 4.0, in one place.
//
// - A recurrence rule is a value with fixed arrays ended by
//   ICAL_RECURRENCE_ARRAY_MAX in 3.0, a reference-counted pointer with sized
//   `by[ICAL_BY_*]` arrays in 4.0: `RecurrenceParts` copies out what the
//   bridge reads, so that nothing else touches either layout. A rule read
//   from text in 3.0 holds its RSCALE in memory the caller frees.
// - 4.0 renamed `icaldurationtype_as_int`, `icalcomponent_new_clone` and
//   `icaltime_add` (now `icalduration_extend`).
#pragma once

#include <libical/ical.h>

#include <cstdlib>
#include <vector>

#if ICAL_CHECK_VERSION(4, 0, 0)
#define NEXIL_LIBICAL_4 1
#else
#define NEXIL_LIBICAL_4 0
#endif

namespace tasklist::libical {

struct RecurrenceParts {
  icalrecurrencetype_frequency freq = ICAL_NO_RECURRENCE;
  int interval = 0;
  icalrecurrencetype_weekday weekStart = ICAL_NO_WEEKDAY;
  icaltimetype until = icaltime_null_time();
  int count = 0;
  std::vector<short> byDay, byMonthDay, byMonth, byWeekNo, byYearDay, bySetPos;
};

namespace detail {

#if NEXIL_LIBICAL_4
inline std::vector<short> values(const icalrecurrencetype& r, icalrecurrencetype_byrule part) {
  const icalrecurrence_by_data& by = r.by[part];
  return by.data ? std::vector<short>(by.data, by.data + by.size) : std::vector<short>();
}
#else
inline std::vector<short> values(const short* list, int size) {
  std::vector<short> found;
  for (int i = 0; i < size && list[i] != ICAL_RECURRENCE_ARRAY_MAX; ++i) found.push_back(list[i]);
  return found;
}
#endif

inline RecurrenceParts partsOf(const icalrecurrencetype& r) {
  RecurrenceParts parts{.freq = r.freq,
                        .interval = r.interval,
                        .weekStart = r.week_start,
                        .until = r.until,
                        .count = r.count};
#if NEXIL_LIBICAL_4
  parts.byDay = values(r, ICAL_BY_DAY);
  parts.byMonthDay = values(r, ICAL_BY_MONTH_DAY);
  parts.byMonth = values(r, ICAL_BY_MONTH);
  parts.byWeekNo = values(r, ICAL_BY_WEEK_NO);
  parts.byYearDay = values(r, ICAL_BY_YEAR_DAY);
  parts.bySetPos = values(r, ICAL_BY_SET_POS);
#else
  parts.byDay = values(r.by_day, ICAL_BY_DAY_SIZE);
  parts.byMonthDay = values(r.by_month_day, ICAL_BY_MONTHDAY_SIZE);
  parts.byMonth = values(r.by_month, ICAL_BY_MONTH_SIZE);
  parts.byWeekNo = values(r.by_week_no, ICAL_BY_WEEKNO_SIZE);
  parts.byYearDay = values(r.by_year_day, ICAL_BY_YEARDAY_SIZE);
  parts.bySetPos = values(r.by_set_pos, ICAL_BY_SETPOS_SIZE);
#endif
  return parts;
}

}  // namespace detail

// A rule's text as libical reads it; freq is ICAL_NO_RECURRENCE when it
// refuses the text.
inline RecurrenceParts recurrenceFromText(const char* text) {
#if NEXIL_LIBICAL_4
  icalrecurrencetype* r = icalrecurrencetype_new_from_string(text);
  if (!r) return {};
  RecurrenceParts parts = detail::partsOf(*r);
  icalrecurrencetype_unref(r);
  return parts;
#else
  icalrecurrencetype r = icalrecurrencetype_from_string(text);
  RecurrenceParts parts = detail::partsOf(r);
  free(r.rscale);  // NOLINT(cppcoreguidelines-no-malloc): the caller's to free in 3.0
  return parts;
#endif
}

// The rule of an RRULE property.
inline RecurrenceParts recurrenceOf(icalproperty* rrule) {
#if NEXIL_LIBICAL_4
  const icalrecurrencetype* r = icalproperty_get_rrule(rrule);  // the property's own
  return r ? detail::partsOf(*r) : RecurrenceParts{};
#else
  return detail::partsOf(icalproperty_get_rrule(rrule));
#endif
}

inline int durationSeconds(icaldurationtype duration) {
#if NEXIL_LIBICAL_4
  return icaldurationtype_as_seconds(duration);
#else
  return icaldurationtype_as_int(duration);
#endif
}

// The time `duration` after `time`.
inline icaltimetype addDuration(icaltimetype time, icaldurationtype duration) {
#if NEXIL_LIBICAL_4
  return icalduration_extend(time, duration);
#else
  return icaltime_add(time, duration);
#endif
}

inline icalcomponent* cloneComponent(icalcomponent* component) {
#if NEXIL_LIBICAL_4
  return icalcomponent_clone(component);
#else
  return icalcomponent_new_clone(component);
#endif
}

}  // namespace tasklist::libical
