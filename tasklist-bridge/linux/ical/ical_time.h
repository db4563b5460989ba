// Time zones of task files. A TZID is read as the zone it names, whatever
// the writer's habit: an IANA name (libical's own prefix stripped), an old
// Thunderbird one ("/mozilla.org/20050126_1/Europe/Berlin"), an Outlook one
// ("W. Europe Standard Time", mapped by ICU's copy of Unicode CLDR's table),
// or else the VTIMEZONE the file carries for it. What the bridge writes is an
// IANA name with a VTIMEZONE that RFC 5545 readers accept.
#pragma once

#include <libical/ical.h>

#include <optional>
#include <string>

namespace tasklist {

// The system's zone of that IANA name (looked up once per name), or none.
icaltimezone* systemZone(const std::string& ianaName);

// The IANA name a TZID stands for, when it can be told.
std::optional<std::string> ianaNameOf(const std::string& tzid);

// The zones of one calendar's TZIDs.
class ZoneResolver {
 public:
  explicit ZoneResolver(icalcomponent* calendar) : calendar_(calendar) {}
  // The zone to compute instants in: the system's for an IANA name, else the
  // calendar's own VTIMEZONE; none when neither is there (a floating time).
  icaltimezone* zone(const char* tzid) const;

 private:
  icalcomponent* calendar_;
};

// The instant of a time, in its own zone (UTC when it is in UTC), or in
// `zone` for a local time; a floating time counts as UTC.
int64_t secondsSinceEpoch(icaltimetype time, icaltimezone* zone);

// A VTIMEZONE for the zone, named by its IANA name, from 1970 on, with
// observances that start at a local DATE-TIME (RFC 5545, 3.6.5); "" for a
// name the system does not know.
std::string vtimezoneText(const std::string& ianaName, const std::string& eol);

}  // namespace tasklist
