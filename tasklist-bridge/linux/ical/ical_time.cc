#include "tasklist-bridge/linux/ical/ical_time.h"

#include <unicode/ucal.h>
#include <unicode/ustring.h>

#include <map>
#include <memory>

#include "platform/mutex.h"
#include "tasklist-bridge/linux/ical/ical_component.h"
#include "tasklist-bridge/linux/ical/ical_lines.h"
#include "tasklist-bridge/linux/ical/libical_compat.h"
#include "tasklist-bridge/time_zones.h"

namespace tasklist {
namespace {

// A Windows zone name, as Outlook and Exchange write TZIDs, by ICU's copy of
// Unicode CLDR's windowsZones table ("W. Europe Standard Time" -> Europe/Berlin).
std::optional<std::string> fromWindowsName(const std::string& name) {
  if (name.empty() || name.size() > 128) return std::nullopt;
  UChar windows[129];
  u_charsToUChars(name.c_str(), windows, static_cast<int32_t>(name.size()));
  UChar iana[128];
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = ucal_getTimeZoneIDForWindowsID(windows, static_cast<int32_t>(name.size()),
                                                  nullptr, iana, 128, &status);
  if (U_FAILURE(status) || length <= 0 || length >= 128) return std::nullopt;
  char text[128];
  u_UCharsToChars(iana, text, length);
  return std::string(text, static_cast<size_t>(length));
}

}  // namespace

icaltimezone* systemZone(const std::string& ianaName) {
  // libical's zones by name, made at their first use on any thread.
  static struct {
    nexil::Mutex mutex;
    std::map<std::string, icaltimezone*> zones GUARDED_BY(mutex);
  } made;
  nexil::MutexLock lock(made.mutex);
  auto [entry, added] = made.zones.try_emplace(ianaName, nullptr);
  if (added && isKnownTimeZone(ianaName)) {
    entry->second = icaltimezone_get_builtin_timezone(canonicalTimeZone(ianaName).c_str());
  }
  return entry->second;
}

std::optional<std::string> ianaNameOf(const std::string& tzid) {
  if (isKnownTimeZone(tzid)) return tzid;
  // "/freeassociation.sourceforge.net/Europe/Berlin" (libical's own),
  // "/mozilla.org/20050126_1/Europe/Berlin" (old Thunderbird): a prefix of
  // the writer's before an IANA name.
  if (tzid.starts_with("/")) {
    for (size_t slash = 0; (slash = tzid.find('/', slash)) != std::string::npos; ++slash) {
      std::string rest = tzid.substr(slash + 1);
      if (isKnownTimeZone(rest)) return rest;
    }
  }
  if (auto mapped = fromWindowsName(tzid); mapped && isKnownTimeZone(*mapped)) return mapped;
  return std::nullopt;
}

icaltimezone* ZoneResolver::zone(const char* tzid) const {
  if (!tzid || !*tzid) return nullptr;
  if (auto name = ianaNameOf(tzid)) return systemZone(*name);
  return calendar_ ? icalcomponent_get_timezone(calendar_, tzid) : nullptr;
}

int64_t secondsSinceEpoch(icaltimetype time, icaltimezone* zone) {
  if (icaltime_is_utc(time) || !zone) zone = icaltimezone_get_utc_timezone();
  return static_cast<int64_t>(icaltime_as_timet_with_zone(time, zone));
}

std::string vtimezoneText(const std::string& ianaName, const std::string& eol) {
  icaltimezone* zone = systemZone(ianaName);
  if (!zone) return {};
  Component vtz(libical::cloneComponent(icaltimezone_get_component(zone)));
  // From 1970 on, and from a date-time: with a DATE here, libical would start
  // the observances at a DATE, which RFC 5545 forbids and CalDAV servers refuse.
  icaltimetype from = icaltime_from_day_of_year(1, 1970);
  from.is_date = 0;
  from.hour = from.minute = from.second = 0;
  icaltimezone_truncate_vtimezone(vtz.get(), from, icaltime_null_time(), 1);
  if (icalproperty* tzid = icalcomponent_get_first_property(vtz.get(), ICAL_TZID_PROPERTY)) {
    icalproperty_set_tzid(tzid, ianaName.c_str());
  }
  char* raw = icalcomponent_as_ical_string_r(vtz.get());
  std::string text = raw;
  free(raw);
  std::string out;
  for (const auto& line : splitLines(text, eol)) out += line.raw + eol;
  if (out.size() >= eol.size()) out.resize(out.size() - eol.size());
  return out;
}

}  // namespace tasklist
