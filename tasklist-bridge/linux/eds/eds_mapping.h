// How the desktop's task store (evolution-data-server) is seen as ours,
// apart from a running EDS: the ids of its lists and tasks, what kind of
// source a backend is, a list's colour, and EDS's refusals as the store's.
#pragma once

#include <libecal/libecal.h>
#include <libedataserver/libedataserver.h>

#include <optional>
#include <string>
#include <vector>

#include "tasklist-bridge/linux/eds/glib_handles.h"
#include "tasklist-bridge/reminder_store.h"
#include "tasklist-bridge/status.h"

namespace tasklist {

// A list's id: its source's UID, after a prefix that keeps it apart from the
// ids of task files ("eds:<uid>").
std::string edsListId(const std::string& sourceUid);

// A task's id: its list and its UID, which is unique only within one list.
std::string edsReminderId(const std::string& sourceUid, const std::string& uid);

// A task as one calendar, as the iCalendar layer reads and writes it: EDS
// holds the task's components alone.
std::string edsWrapped(const std::string& components);

// The kind of source a backend is ("local", "caldav", "ews", ...).
SourceType edsSourceType(const std::string& backend);

// The colour of the source's task list, when it has one ("#RRGGBB").
std::optional<std::vector<double>> edsColor(ESource* source);

// EDS's answer to a write about `what`, as the store's.
Status edsWriteStatus(const ErrorOut& failure, const std::string& what);

// A component's LAST-MODIFIED (EDS keeps whole seconds); none: the epoch.
Timestamp edsLastModified(ICalComponent* component);

}  // namespace tasklist
