/*
 * Pure translation between EDS's values and the store's, with no state kept between calls. Ids,
 * colours and source kinds are worked out as lists are read; wrapped text goes to the iCalendar
 * parser and back into writes; a failed write's GError becomes a Status. The id of a task must
 * depend on its arguments alone, since a save finds its result by computing the id again.
 */
#include "tasklist-bridge/linux/eds/eds_mapping.h"

#include <cstdio>

#include "tasklist-bridge/linux/ical/ical_patch.h"
#include "tasklist-bridge/linux/ical/task_writes.h"

namespace tasklist {

std::string edsListId(const std::string& sourceUid) {
  return "eds:" + sourceUid;
}

std::string edsReminderId(const std::string& sourceUid, const std::string& uid) {
  // The line break keeps the two parts apart: without it "a" with "bc" and "ab" with "c" would
  // hash the same text.
  return "eds-" + stableId(sourceUid + "\n" + uid);
}

std::string edsWrapped(const std::string& components) {
  // END:VCALENDAR follows directly, so `components` must end with its own line break; it may hold
  // several VTODOs.
  return std::string("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:") + PRODID + "\r\n" + components +
         "END:VCALENDAR\r\n";
}

SourceType edsSourceType(const std::string& backend) {
  if (backend == "local") return SourceType::local;
  if (backend == "ews") return SourceType::exchange;
  if (backend == "contacts") return SourceType::birthday;
  if (backend == "weather" || backend == "webcal") return SourceType::subscribed;
  return SourceType::calDAV;  // caldav, webdav, google, and other servers of tasks
}

std::optional<std::vector<double>> edsColor(ESource* source) {
  auto* selectable =
      E_SOURCE_SELECTABLE(e_source_get_extension(source, E_SOURCE_EXTENSION_TASK_LIST));
  const gchar* text = e_source_selectable_get_color(selectable);
  unsigned r, g, b;
  // All three pairs must be read: "#f03" yields only f0 and 3, so it counts as no colour.
  if (!text || std::sscanf(text, "#%2x%2x%2x", &r, &g, &b) != 3) return std::nullopt;
  return std::vector<double>{r / 255.0, g / 255.0, b / 255.0, 1.0};
}

Status edsWriteStatus(const ErrorOut& failure, const std::string& what) {
  const GError* error = failure.get();
  if (!error) return {};
  if (g_error_matches(error, E_CLIENT_ERROR, E_CLIENT_ERROR_OUT_OF_SYNC)) {
    return Status::conflict("Another program changed " + what + " meanwhile; read it again.");
  }
  if (g_error_matches(error, E_CAL_CLIENT_ERROR, E_CAL_CLIENT_ERROR_OBJECT_NOT_FOUND)) {
    return Status::notFound("The reminder no longer exists.");
  }
  if (g_error_matches(error, E_CLIENT_ERROR, E_CLIENT_ERROR_PERMISSION_DENIED)) {
    return Status::readOnly(what + " cannot be changed: " + std::string(error->message));
  }
  return Status::failed("Could not save " + what + ": " + std::string(error->message));
}

Timestamp edsLastModified(ICalComponent* component) {
  // An undated component gives the epoch, which loses to any later stamp in the callers' std::max.
  ICalProperty* property =
      i_cal_component_get_first_property(component, I_CAL_LASTMODIFIED_PROPERTY);
  if (!property) return Timestamp{};
  Owned<ICalProperty> owned(property);
  Owned<ICalTime> time(i_cal_property_get_lastmodified(property));
  return Timestamp{std::chrono::seconds(i_cal_time_as_timet(time.get()))};
}

}  // namespace tasklist
