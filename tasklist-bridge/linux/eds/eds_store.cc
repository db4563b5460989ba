#include "tasklist-bridge/linux/eds/eds_store.h"

#include <algorithm>
#include <set>

#include "protocol/channel.h"
#include "protocol/utf8.h"
#include "tasklist-bridge/copy_move.h"
#include "tasklist-bridge/linux/eds/eds_mapping.h"
#include "tasklist-bridge/linux/eds/eds_signals.h"
#include "tasklist-bridge/linux/eds/glib_handles.h"
#include "tasklist-bridge/linux/ical/ical_dates.h"
#include "tasklist-bridge/linux/ical/ical_patch.h"
#include "tasklist-bridge/linux/ical/task_writes.h"
#include "tasklist-bridge/log_line.h"

namespace tasklist {
namespace {

constexpr const char* REGISTRY_NAME = "org.gnome.evolution.dataserver.Sources5";
// A remote list (CalDAV, Google) may take this long to come on line.
constexpr guint32 CONNECT_SECONDS = 15;

// Whether EDS's registry is on the session bus: a registry made while no
// program owns its name (a bus proxy that hides it) is an empty one.
bool registryHasOwner() {
  ErrorOut error;
  Owned<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
  if (!bus) return false;
  OwnedVariant reply(g_dbus_connection_call_sync(
      bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "NameHasOwner", g_variant_new("(s)", REGISTRY_NAME), G_VARIANT_TYPE("(b)"),
      G_DBUS_CALL_FLAGS_NONE, -1, nullptr, error.out()));
  if (!reply) return false;
  gboolean owned = FALSE;
  g_variant_get(reply.get(), "(b)", &owned);
  return owned;
}

// The task's components as EDS holds them now (several when occurrences
// were changed on their own), as one text, and their latest LAST-MODIFIED;
// false when EDS has no such task.
bool readComponents(ECalClient* client, const std::string& uid, std::string& text,
                    Timestamp& stamped) {
  GSList* components = nullptr;
  ErrorOut error;
  if (!e_cal_client_get_objects_for_uid_sync(client, uid.c_str(), &components, nullptr,
                                             error.out())) {
    return false;
  }
  for (GSList* item = components; item; item = item->next) {
    ICalComponent* component = e_cal_component_get_icalcomponent(E_CAL_COMPONENT(item->data));
    text += OwnedText(i_cal_component_as_ical_string(component)).get();
    stamped = std::max(stamped, edsLastModified(component));
  }
  g_slist_free_full(components, g_object_unref);
  return components != nullptr;
}

}  // namespace

std::unique_ptr<EdsStore> EdsStore::connect(WallClock now) {
  OwnedMainLoop loop(g_main_loop_new(nullptr, FALSE));
  GMainLoop* running = loop.get();
  std::unique_ptr<EdsStore> store(new EdsStore(std::move(loop), std::move(now)));
  // EDS answers through the default main context: it must run meanwhile.
  store->looper_ = std::thread([running] { g_main_loop_run(running); });
  {
    nexil::MutexLock lock(store->mutex_);
    store->reachRegistry();
  }
  return store;
}

EdsStore::EdsStore(OwnedMainLoop loop, WallClock now)
    : loop_(std::move(loop)), now_(std::move(now)) {}

EdsStore::~EdsStore() {
  for (auto& list : lists_) closeList(*list);
  if (registry_) signals_->unfollowRegistry(registry_.get());
  registry_.reset();
  g_main_loop_quit(loop_.get());
  looper_.join();
}

// The registry may not be there yet: since evolution-data-server 3.58 a
// registry that has no owner on the bus is an error, no longer an empty one
// that fills later. Then it is asked for again at each request, and the first
// failure is told once.
bool EdsStore::reachRegistry() {
  if (registry_) return true;
  ErrorOut error;
  registry_.reset(e_source_registry_new_sync(nullptr, error.out()));
  if (!registry_) {
    if (!toldUnreachable_) {
      logLine("the desktop's task store does not answer (" + error.text() +
              "); it is asked again at each request");
      toldUnreachable_ = true;
    }
    return false;
  }
  if (toldUnreachable_) logLine("the desktop's task store answers now");
  if (!registryHasOwner()) {
    // Still a registry (an empty one, until the store comes): say why it is empty.
    logLine(std::string("the desktop's task store does not answer: nothing owns ") + REGISTRY_NAME +
            " on the session bus (inside a Flatpak sandbox the app needs --talk-name=" +
            REGISTRY_NAME + ")");
  }
  signals_->followRegistry(registry_.get());
  signals_->markListsChanged();
  return true;
}

void EdsStore::setChangeObserver(std::function<void()> onChange) {
  signals_->setObserver(std::move(onChange));
}

void EdsStore::refresh() {
  nexil::MutexLock lock(mutex_);
  readChanges();
}

void EdsStore::readChanges() {
  readLists();
  const std::map<std::string, std::set<std::string>> stale = signals_->takeStaleTasks();
  for (auto& list : lists_) {
    if (!list->read) {
      readTasks(*list);
    } else if (auto changed = stale.find(list->sourceUid); changed != stale.end()) {
      for (const auto& uid : changed->second) readTask(*list, uid);
    }
  }
}

// The enabled task lists of the registry; a list already open stays open.
void EdsStore::readLists() {
  if (!reachRegistry() || !signals_->takeListsChanged()) return;
  const std::set<std::string> dead = signals_->takeDeadLists();
  std::vector<std::unique_ptr<TaskList>> lists;
  GList* sources = e_source_registry_list_enabled(registry_.get(), E_SOURCE_EXTENSION_TASK_LIST);
  for (GList* item = sources; item; item = item->next) {
    auto* source = E_SOURCE(item->data);
    const std::string uid = e_source_get_uid(source);
    auto known = std::find_if(lists_.begin(), lists_.end(),
                              [&](const auto& list) { return list && list->sourceUid == uid; });
    std::unique_ptr<TaskList> list =
        known != lists_.end() ? std::move(*known) : std::make_unique<TaskList>();
    list->sourceUid = uid;
    ReminderList& info = list->info;
    info.id = edsListId(uid);
    info.title = nexil::toValidUtf8(e_source_get_display_name(source));
    info.color = edsColor(source);
    auto* backend = E_SOURCE_BACKEND(e_source_get_extension(source, E_SOURCE_EXTENSION_TASK_LIST));
    const gchar* backendName = e_source_backend_get_backend_name(backend);
    Source feed{.type = edsSourceType(backendName ? backendName : ""),
                .identifier = uid,
                .title = info.title};
    if (const gchar* parentUid = e_source_get_parent(source)) {
      if (ESource* parent = e_source_registry_ref_source(registry_.get(), parentUid)) {
        feed.identifier = parentUid;
        feed.title = nexil::toValidUtf8(e_source_get_display_name(parent));
        g_object_unref(parent);
      }
    }
    info.source = feed;
    info.isImmutable = !e_source_get_removable(source);
    if (dead.count(uid)) closeList(*list);  // opened afresh below
    if (!list->client) {
      Status s = openList(*list);
      if (!s.ok()) {
        logLine("cannot open the task list " + info.title + ": " + s.message());
      }
      list->unreachable = s.ok() ? "" : s.message();
    }
    // A list whose factory cannot be reached is not called read-only: a write
    // to it fails and says why (refuseIfUnreachable).
    info.allowsContentModifications =
        e_source_get_writable(source) &&
        (!list->client || !e_client_is_readonly(E_CLIENT(list->client.get())));
    lists.push_back(std::move(list));
  }
  g_list_free_full(sources, g_object_unref);
  for (auto& gone : lists_) {
    if (gone) closeList(*gone);
  }
  lists_ = std::move(lists);
}

Status EdsStore::openList(TaskList& list) {
  Owned<ESource> source(e_source_registry_ref_source(registry_.get(), list.sourceUid.c_str()));
  if (!source) return Status::notFound("The list no longer exists.");
  ErrorOut error;
  EClient* client = e_cal_client_connect_sync(source.get(), E_CAL_CLIENT_SOURCE_TYPE_TASKS,
                                              CONNECT_SECONDS, nullptr, error.out());
  if (!client) return Status::failed(error.text());
  list.client.reset(E_CAL_CLIENT(client));
  signals_->followClient(client, list.sourceUid);
  // Changes by anyone, from now on; the tasks there are now are read below.
  ECalClientView* view = nullptr;
  if (!e_cal_client_get_view_sync(list.client.get(), "#t", &view, nullptr, error.out())) {
    logLine("changes of " + list.info.title + " will not be seen: " + error.text());
  } else {
    e_cal_client_view_set_flags(view, E_CAL_CLIENT_VIEW_FLAGS_NONE, nullptr);
    signals_->followView(view, list.sourceUid);
    e_cal_client_view_start(view, error.out());
    if (error) logLine(error.text());
    list.view.reset(view);
  }
  list.read = false;
  return {};
}

void EdsStore::closeList(TaskList& list) {
  if (list.view) {
    ErrorOut ignored;  // the view goes either way
    e_cal_client_view_stop(list.view.get(), ignored.out());
    list.view.reset();
  }
  if (list.client) {
    EdsSignals::unfollowClient(E_CLIENT(list.client.get()));
    list.client.reset();
  }
  list.read = false;
}

void EdsStore::readTasks(TaskList& list) {
  list.tasks.clear();
  list.read = true;
  if (!list.client) return;
  GSList* components = nullptr;
  ErrorOut error;
  if (!e_cal_client_get_object_list_sync(list.client.get(), "#t", &components, nullptr,
                                         error.out())) {
    logLine("cannot read " + list.info.title + ": " + error.text());
    return;
  }
  // Occurrences changed on their own come as more components of one UID.
  std::map<std::string, std::pair<std::string, Timestamp>> byUid;
  for (GSList* item = components; item; item = item->next) {
    auto* component = I_CAL_COMPONENT(item->data);
    const gchar* uid = i_cal_component_get_uid(component);
    if (!uid) continue;
    auto& [all, stamped] = byUid[uid];
    all += OwnedText(i_cal_component_as_ical_string(component)).get();
    stamped = std::max(stamped, edsLastModified(component));
  }
  g_slist_free_full(components, g_object_unref);
  for (auto& [uid, found] : byUid) putTask(list, uid, found.first, found.second);
}

// Reads one task again: after our own write, or when EDS says it changed.
void EdsStore::readTask(TaskList& list, std::string uid) {
  std::erase_if(list.tasks, [&](const Task& task) { return task.uid == uid; });
  if (!list.client) return;
  std::string text;
  Timestamp stamped{};
  if (!readComponents(list.client.get(), uid, text, stamped)) return;  // gone
  putTask(list, uid, text, stamped);
}

void EdsStore::putTask(TaskList& list, const std::string& uid, const std::string& text,
                       Timestamp stamped) {
  auto parsed = parseTaskFile(edsWrapped(text));
  if (auto* why = std::get_if<std::string>(&parsed)) {
    logLine("skipping a task of " + list.info.title + ": " + *why);
    return;
  }
  auto task = std::make_shared<ParsedTask>(std::move(std::get<ParsedTask>(parsed)));
  for (const auto& what : task->unreadable) {
    logLine("a task of " + list.info.title +
            ": left out what libical cannot read: " + nexil::toValidUtf8(what));
  }
  const std::string id = edsReminderId(list.sourceUid, uid);
  task->reminder.id = id;
  task->reminder.calendarId = list.info.id;
  task->reminder.lastModified = stamps_.stampFor(id, text, stamped);
  list.tasks.push_back({uid, text, std::move(task)});
}

EdsStore::TaskList* EdsStore::findList(const std::string& id) {
  for (auto& list : lists_) {
    if (list->info.id == id) return list.get();
  }
  return nullptr;
}

std::pair<EdsStore::TaskList*, const EdsStore::Task*> EdsStore::findTask(const std::string& id) {
  for (auto& list : lists_) {
    for (const auto& task : list->tasks) {
      if (task.parsed->reminder.id == id) return {list.get(), &task};
    }
  }
  return {nullptr, nullptr};
}

std::vector<ReminderList> EdsStore::lists() {
  nexil::MutexLock lock(mutex_);
  readChanges();
  std::vector<ReminderList> infos;
  infos.reserve(lists_.size());
  for (const auto& list : lists_) infos.push_back(list->info);
  return infos;
}

std::optional<Reminder> EdsStore::reminder(const std::string& id) {
  if (!id.starts_with("eds-")) return std::nullopt;
  nexil::MutexLock lock(mutex_);
  readChanges();
  auto [list, task] = findTask(id);
  if (!task) return std::nullopt;
  return task->parsed->reminder;
}

void EdsStore::fetchReminders(const std::optional<std::vector<std::string>>& listIds,
                              FetchCallback done) {
  std::vector<SharedReminder> found;
  {
    nexil::MutexLock lock(mutex_);
    readChanges();
    for (const auto& list : lists_) {
      if (listIds && std::count(listIds->begin(), listIds->end(), list->info.id) == 0) continue;
      for (const auto& task : list->tasks) {
        found.emplace_back(task.parsed, &task.parsed->reminder);  // shared, not copied
      }
    }
  }
  done(std::move(found));
}

// Writes the VTODO of `fullText` (a VCALENDAR as task files hold it), after
// the time zones it brings.
Status EdsStore::writeTask(TaskList& list, const std::string& fullText, bool create) {
  Owned<ICalComponent> calendar(i_cal_component_new_from_string(fullText.c_str()));
  if (!calendar) return Status::failed("The reminder cannot be written as an iCalendar task.");
  ErrorOut error;
  for (Owned<ICalComponent> zone(
           i_cal_component_get_first_component(calendar.get(), I_CAL_VTIMEZONE_COMPONENT));
       zone;
       zone.reset(i_cal_component_get_next_component(calendar.get(), I_CAL_VTIMEZONE_COMPONENT))) {
    Owned<ICalTimezone> timezone(i_cal_timezone_new());
    i_cal_timezone_set_component(timezone.get(), zone.get());
    if (!e_cal_client_add_timezone_sync(list.client.get(), timezone.get(), nullptr, error.out())) {
      return edsWriteStatus(error, list.info.title);
    }
  }
  Owned<ICalComponent> task(
      i_cal_component_get_first_component(calendar.get(), I_CAL_VTODO_COMPONENT));
  if (!task) return Status::failed("The reminder cannot be written as an iCalendar task.");
  gboolean written =
      create ? e_cal_client_create_object_sync(list.client.get(), task.get(),
                                               E_CAL_OPERATION_FLAG_NONE, nullptr, nullptr,
                                               error.out())
             : e_cal_client_modify_object_sync(list.client.get(), task.get(), E_CAL_OBJ_MOD_ALL,
                                               E_CAL_OPERATION_FLAG_NONE, nullptr, error.out());
  return written ? Status() : edsWriteStatus(error, "the reminder");
}

// A local list takes the last write: the task is looked at just before
// writing, and must still be what the change was made from.
bool EdsStore::stillAsRead(TaskList& list, const Task& task) {
  std::string text;
  Timestamp stamped{};
  return readComponents(list.client.get(), task.uid, text, stamped) && text == task.text;
}

// The task is read again at once, so that reading again after the refusal
// sees the change, whenever EDS's signal about it comes.
Status EdsStore::changedMeanwhile(TaskList& list, const std::string& uid) {
  readTask(list, uid);
  return Status::conflict("Another program changed the reminder meanwhile; read it again.");
}

Status EdsStore::save(Reminder& reminder) {
  nexil::MutexLock lock(mutex_);
  readChanges();
  TaskList* list = reminder.calendarId ? findList(*reminder.calendarId) : nullptr;
  if (!list) return Status::notFound("The reminder's list no longer exists.");
  if (Status s = refuseIfUnreachable(*list); !s.ok()) return s;
  if (Status s = refuseIfReadOnly(list->info); !s.ok()) return s;
  Timestamp time = now_();

  std::string uid;
  if (reminder.id.empty()) {
    uid = OwnedText(g_uuid_string_random()).get();
    std::string text;
    if (Status s = newTaskWrite(reminder, uid, time, text); !s.ok()) return s;
    if (Status s = writeTask(*list, text, true); !s.ok()) return s;
  } else {
    const std::string id = reminder.id;
    auto [from, task] = findTask(id);
    if (!task) return Status::notFound("The reminder no longer exists.");
    if (Status s = refuseIfUnreachable(*from); !s.ok()) return s;
    if (Status s = refuseIfReadOnly(from->info); !s.ok()) return s;
    std::string updated;
    if (Status s = changedTaskWrite(reminder, edsWrapped(task->text), *task->parsed, time,
                                    "The task", updated);
        !s.ok()) {
      return s;
    }
    uid = task->uid;  // `task` goes with the next read of the list
    if (!stillAsRead(*from, *task)) return changedMeanwhile(*from, uid);
    if (from == list) {
      if (Status s = writeTask(*list, updated, false); !s.ok()) return s;
    } else {
      TaskList& old = *from;  // a structured binding, which clang 14's lambdas cannot take
      // moveByCopy calls these at once, on this thread: mutex_ is held.
      Status moved =
          moveByCopy({.copy = [&]() REQUIRES(mutex_) { return writeTask(*list, updated, true); },
                      .removeOriginal = [&]() REQUIRES(mutex_) { return removeTask(old, uid); },
                      .removeCopy = [&]() REQUIRES(mutex_) { return removeTask(*list, uid); },
                      .newPlace = list->info.title,
                      .oldPlace = old.info.title});
      if (!moved.ok()) {
        readTask(*list, uid);
        return moved;
      }
      readTask(*from, uid);
    }
  }
  readTask(*list, uid);
  auto [to, saved] = findTask(edsReminderId(list->sourceUid, uid));
  if (!saved) return Status::failed("The saved reminder could not be read back.");
  reminder = saved->parsed->reminder;
  return {};
}

Status EdsStore::remove(const Reminder& reminder) {
  nexil::MutexLock lock(mutex_);
  readChanges();
  auto [list, task] = findTask(reminder.id);
  if (!task) return {};
  if (Status s = refuseIfUnreachable(*list); !s.ok()) return s;
  if (Status s = refuseIfReadOnly(list->info); !s.ok()) return s;
  const std::string uid = task->uid;  // `task` goes with the next read of the list
  if (!stillAsRead(*list, *task)) return changedMeanwhile(*list, uid);
  if (Status s = removeTask(*list, uid); !s.ok()) return s;
  readTask(*list, uid);
  return {};
}

// A list whose calendar factory cannot be reached is not read-only: the
// write fails, and says why.
Status EdsStore::refuseIfUnreachable(const TaskList& list) {
  if (list.client) return {};
  std::string why = list.unreachable.empty() ? "" : " (" + list.unreachable + ")";
  return Status::failed("The desktop's task store cannot be reached for " + list.info.title + why +
                        ".");
}

Status EdsStore::removeTask(TaskList& list, const std::string& uid) {
  ErrorOut error;
  if (!e_cal_client_remove_object_sync(list.client.get(), uid.c_str(), nullptr, E_CAL_OBJ_MOD_ALL,
                                       E_CAL_OPERATION_FLAG_NONE, nullptr, error.out())) {
    return edsWriteStatus(error, "the reminder");
  }
  return {};
}

}  // namespace tasklist
