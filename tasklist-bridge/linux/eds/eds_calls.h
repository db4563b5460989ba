// The calls into evolution-data-server that the desktop store makes, each on
// its own: the registry's presence, one list's description, its client and
// view opened and closed, and a task's text read, written and removed. They
// hold no state of the store's; each answers with plain values or a Status.
//
// Threads: each call waits for EDS's answer, which comes through the GLib
// main context that the store's own thread runs: never call them on that
// thread.
#pragma once

#include <libecal/libecal.h>
#include <libedataserver/libedataserver.h>

#include <map>
#include <optional>
#include <string>

#include "tasklist-bridge/linux/eds/eds_signals.h"
#include "tasklist-bridge/linux/eds/glib_handles.h"
#include "tasklist-bridge/reminder_store.h"
#include "tasklist-bridge/status.h"

namespace tasklist {

inline constexpr const char* EDS_REGISTRY_NAME = "org.gnome.evolution.dataserver.Sources5";

// Whether EDS's registry is on the session bus: a registry made while no
// program owns its name (a bus proxy that hides it) is an empty one.
bool edsRegistryHasOwner();

// A task list of the registry as a list of ours: title, colour, the account
// it belongs to, whether it may be removed. Whether it may be written is the
// store's to judge (it depends on the client too).
ReminderList edsListInfo(ESourceRegistry* registry, ESource* source);

// A list's client, and its view: the changes of anyone, from the moment it
// opened, told through `signals`.
struct EdsListClient {
  Owned<ECalClient> client;
  Owned<ECalClientView> view;  // none when EDS would not give one
};
Status edsOpenList(ESourceRegistry* registry, const std::string& sourceUid,
                   const std::string& title, EdsSignals& signals, EdsListClient& opened);
void edsCloseList(EdsListClient& list);

// A task's components as EDS holds them (several when occurrences were
// changed on their own), as one text, and their latest LAST-MODIFIED.
struct EdsTaskText {
  std::string text;
  Timestamp stamped{};
};
// What reading one task found: its text, or none when EDS has no such task
// (any more). A failure to ask (a factory that does not answer) is an error:
// the task may well be there.
Status edsReadTask(ECalClient* client, const std::string& uid, std::optional<EdsTaskText>& found);
// Every task of a list, by UID.
Status edsReadTasks(ECalClient* client, std::map<std::string, EdsTaskText>& byUid);

// Writes the VTODO of `fullText` (a VCALENDAR as task files hold it), after
// the time zones it brings; `listTitle` names the list in a refusal.
Status edsWriteTask(ECalClient* client, const std::string& fullText, bool create,
                    const std::string& listTitle);
Status edsRemoveTask(ECalClient* client, const std::string& uid);

}  // namespace tasklist
