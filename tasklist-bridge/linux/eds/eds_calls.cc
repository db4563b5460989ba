/*
 * Asks evolution-data-server synchronously about lists and tasks and turns each answer into plain
 * values or a Status. edsOpenList yields the client that the read, write and remove calls need and
 * hooks client and view up to EdsSignals; edsCloseList undoes both. GLib results go into owning
 * handles at once, so an early return releases them. Task text comes out as bare components joined
 * by UID, and goes in as a whole calendar that is taken apart into zones and task.
 */
#include "tasklist-bridge/linux/eds/eds_calls.h"

#include <algorithm>

#include "protocol/utf8.h"
#include "tasklist-bridge/linux/eds/eds_mapping.h"
#include "tasklist-bridge/log_line.h"

namespace tasklist {
namespace {

// A remote list (CalDAV, Google) may take this long to come on line.
constexpr guint32 CONNECT_SECONDS = 15;

}  // namespace

// NameHasOwner is answered by the bus itself, so asking does not start the registry. No bus or a
// failed call counts as no owner.
bool edsRegistryHasOwner() {
  ErrorOut error;
  Owned<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
  if (!bus) return false;
  OwnedVariant reply(g_dbus_connection_call_sync(
      bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "NameHasOwner", g_variant_new("(s)", EDS_REGISTRY_NAME), G_VARIANT_TYPE("(b)"),
      G_DBUS_CALL_FLAGS_NONE, -1, nullptr, error.out()));
  if (!reply) return false;
  gboolean owned = FALSE;
  g_variant_get(reply.get(), "(b)", &owned);
  return owned;
}

ReminderList edsListInfo(ESourceRegistry* registry, ESource* source) {
  const std::string uid = e_source_get_uid(source);
  ReminderList info;
  info.id = edsListId(uid);
  info.title = nexil::toValidUtf8(e_source_get_display_name(source));
  info.color = edsColor(source);
  auto* backend = E_SOURCE_BACKEND(e_source_get_extension(source, E_SOURCE_EXTENSION_TASK_LIST));
  const gchar* backendName = e_source_backend_get_backend_name(backend);
  Source feed{.type = edsSourceType(backendName ? backendName : ""),
              .identifier = uid,
              .title = info.title};
  // The source stands as its own account unless it names a parent that the registry can give; then
  // identifier and title both come from the parent, so lists of one account share an identifier.
  if (const gchar* parentUid = e_source_get_parent(source)) {
    if (Owned<ESource> parent{e_source_registry_ref_source(registry, parentUid)}) {
      feed.identifier = parentUid;
      feed.title = nexil::toValidUtf8(e_source_get_display_name(parent.get()));
    }
  }
  info.source = feed;
  info.isImmutable = !e_source_get_removable(source);
  return info;
}

Status edsOpenList(ESourceRegistry* registry, const std::string& sourceUid,
                   const std::string& title, EdsSignals& signals, EdsListClient& opened) {
  Owned<ESource> source(e_source_registry_ref_source(registry, sourceUid.c_str()));
  if (!source) return Status::notFound("The list no longer exists.");
  ErrorOut error;
  EClient* client = e_cal_client_connect_sync(source.get(), E_CAL_CLIENT_SOURCE_TYPE_TASKS,
                                              CONNECT_SECONDS, nullptr, error.out());
  if (!client) return Status::failed(error.text());
  opened.client.reset(E_CAL_CLIENT(client));
  signals.followClient(client, sourceUid);
  ECalClientView* view = nullptr;
  // The list counts as opened even without a view: the client still reads and writes it, so the
  // failure is logged and not returned.
  if (!e_cal_client_get_view_sync(opened.client.get(), "#t", &view, nullptr, error.out())) {
    logLine("changes of " + title + " will not be seen: " + error.text());
    return {};
  }
  // Must come before the start: with the default flags the view would first report every existing
  // task as added, marking the whole list stale. The handlers are connected before the start too,
  // so that no early change is lost.
  e_cal_client_view_set_flags(view, E_CAL_CLIENT_VIEW_FLAGS_NONE, nullptr);
  signals.followView(view, sourceUid);
  e_cal_client_view_start(view, error.out());
  if (error) logLine(error.text());
  opened.view.reset(view);
  return {};
}

// Also takes a list without a view or one already closed, since each handle is checked and then
// reset. The client's handler goes before the reference does: another holder could keep the client
// alive, and its signal would still arrive.
void edsCloseList(EdsListClient& list) {
  if (list.view) {
    ErrorOut ignored;  // the view goes either way
    e_cal_client_view_stop(list.view.get(), ignored.out());
    list.view.reset();
  }
  if (list.client) {
    EdsSignals::unfollowClient(E_CLIENT(list.client.get()));
    list.client.reset();
  }
}

Status edsReadTask(ECalClient* client, const std::string& uid, std::optional<EdsTaskText>& found) {
  found.reset();
  GSList* handedOut = nullptr;
  ErrorOut error;
  const bool read =
      e_cal_client_get_objects_for_uid_sync(client, uid.c_str(), &handedOut, nullptr, error.out());
  const OwnedObjectSList components(handedOut);
  if (!read) {
    if (g_error_matches(error.get(), E_CAL_CLIENT_ERROR, E_CAL_CLIENT_ERROR_OBJECT_NOT_FOUND)) {
      return {};
    }
    return Status::failed(error.text());
  }
  if (!components) return {};
  // At least one component is here. A task stamped 10:00 with an occurrence changed at 10:05 gives
  // both texts joined and the stamp 10:05.
  EdsTaskText& task = found.emplace();
  for (GSList* item = components.get(); item; item = item->next) {
    ICalComponent* component = e_cal_component_get_icalcomponent(E_CAL_COMPONENT(item->data));
    task.text += OwnedText(i_cal_component_as_ical_string(component)).get();
    task.stamped = std::max(task.stamped, edsLastModified(component));
  }
  return {};
}

// Adds to `byUid` without clearing it, so pass an empty map: text already under a UID would stay,
// with the new text appended. Components without a UID are skipped.
Status edsReadTasks(ECalClient* client, std::map<std::string, EdsTaskText>& byUid) {
  GSList* handedOut = nullptr;
  ErrorOut error;
  const bool read =
      e_cal_client_get_object_list_sync(client, "#t", &handedOut, nullptr, error.out());
  const OwnedObjectSList components(handedOut);
  if (!read) return Status::failed(error.text());
  // Occurrences changed on their own come as more components of one UID.
  for (GSList* item = components.get(); item; item = item->next) {
    auto* component = I_CAL_COMPONENT(item->data);
    const gchar* uid = i_cal_component_get_uid(component);
    if (!uid) continue;
    EdsTaskText& found = byUid[uid];
    found.text += OwnedText(i_cal_component_as_ical_string(component)).get();
    found.stamped = std::max(found.stamped, edsLastModified(component));
  }
  return {};
}

Status edsWriteTask(ECalClient* client, const std::string& fullText, bool create,
                    const std::string& listTitle) {
  Owned<ICalComponent> calendar(i_cal_component_new_from_string(fullText.c_str()));
  if (!calendar) return Status::failed("The reminder cannot be written as an iCalendar task.");
  ErrorOut error;
  // Zones go first because the task's times may refer to them by TZID; a refused zone ends the
  // write before the task is touched.
  for (Owned<ICalComponent> zone(
           i_cal_component_get_first_component(calendar.get(), I_CAL_VTIMEZONE_COMPONENT));
       zone;
       zone.reset(i_cal_component_get_next_component(calendar.get(), I_CAL_VTIMEZONE_COMPONENT))) {
    Owned<ICalTimezone> timezone(i_cal_timezone_new());
    i_cal_timezone_set_component(timezone.get(), zone.get());
    if (!e_cal_client_add_timezone_sync(client, timezone.get(), nullptr, error.out())) {
      return edsWriteStatus(error, listTitle);
    }
  }
  Owned<ICalComponent> task(
      i_cal_component_get_first_component(calendar.get(), I_CAL_VTODO_COMPONENT));
  if (!task) return Status::failed("The reminder cannot be written as an iCalendar task.");
  gboolean written =
      create ? e_cal_client_create_object_sync(client, task.get(), E_CAL_OPERATION_FLAG_NONE,
                                               nullptr, nullptr, error.out())
             : e_cal_client_modify_object_sync(client, task.get(), E_CAL_OBJ_MOD_ALL,
                                               E_CAL_OPERATION_FLAG_NONE, nullptr, error.out());
  return written ? Status() : edsWriteStatus(error, "the reminder");
}

// The null recurrence id with E_CAL_OBJ_MOD_ALL removes the whole series, not a single occurrence.
Status edsRemoveTask(ECalClient* client, const std::string& uid) {
  ErrorOut error;
  if (!e_cal_client_remove_object_sync(client, uid.c_str(), nullptr, E_CAL_OBJ_MOD_ALL,
                                       E_CAL_OPERATION_FLAG_NONE, nullptr, error.out())) {
    return edsWriteStatus(error, "the reminder");
  }
  return {};
}

}  // namespace tasklist
