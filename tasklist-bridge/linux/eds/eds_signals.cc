/*
 * Turns GLib signals into marks that the store collects later. A handler copies the UIDs out of
 * the signal's arguments or sets the list flag, records the mark, and only then calls the
 * observer, so whoever is woken finds the mark in place. The take methods empty what they return.
 * The mutex guards the observer and both collections, while the list flag is atomic.
 */
#include "tasklist-bridge/linux/eds/eds_signals.h"

#include <utility>
#include <vector>

namespace tasklist {

// What a list's handler is given: the signals and the list it is about.
struct EdsSignals::ListSignal {
  // Not owned: the EdsSignals must outlive every connection that carries this struct.
  EdsSignals* signals;
  std::string sourceUid;
};

void EdsSignals::setObserver(std::function<void()> onChange) {
  nexil::MutexLock lock(mutex_);
  onChange_ = std::move(onChange);
}

void EdsSignals::followRegistry(ESourceRegistry* registry) {
  for (const char* signal :
       {"source-added", "source-removed", "source-changed", "source-enabled", "source-disabled"}) {
    g_signal_connect(registry, signal, G_CALLBACK(onSourcesChanged), this);
  }
}

void EdsSignals::unfollowRegistry(ESourceRegistry* registry) {
  // Matching by data works because followRegistry passes `this` itself, not a ListSignal.
  g_signal_handlers_disconnect_by_data(registry, this);
}

void EdsSignals::followClient(EClient* client, const std::string& sourceUid) {
  // The connection owns its ListSignal: GLib calls freeListSignal when the handler is disconnected
  // or the client is finalized.
  g_signal_connect_data(client, "backend-died", G_CALLBACK(onBackendDied),
                        new ListSignal{this, sourceUid}, freeListSignal, GConnectFlags{});
}

void EdsSignals::unfollowClient(EClient* client) {
  // Matched by function, as the data is a ListSignal whose address nobody keeps.
  g_signal_handlers_disconnect_matched(client, G_SIGNAL_MATCH_FUNC, 0, 0, nullptr,
                                       reinterpret_cast<gpointer>(onBackendDied), nullptr);
}

void EdsSignals::followView(ECalClientView* view, const std::string& sourceUid) {
  const std::pair<const char*, GCallback> handlers[] = {
      {"objects-added", G_CALLBACK(onTasksChanged)},
      {"objects-modified", G_CALLBACK(onTasksChanged)},
      {"objects-removed", G_CALLBACK(onTasksRemoved)}};
  for (const auto& [signal, handler] : handlers) {
    // One ListSignal for each handler, because each connection frees its own; a shared one would
    // be freed three times.
    g_signal_connect_data(view, signal, handler, new ListSignal{this, sourceUid}, freeListSignal,
                          GConnectFlags{});
  }
}

std::map<std::string, std::set<std::string>> EdsSignals::takeStaleTasks() {
  nexil::MutexLock lock(mutex_);
  // Swapped for an empty map under the lock, so a mark made meanwhile lands either in this result
  // or in the next, never in neither.
  return std::exchange(staleTasks_, {});
}

std::set<std::string> EdsSignals::takeDeadLists() {
  nexil::MutexLock lock(mutex_);
  return std::exchange(deadLists_, {});
}

void EdsSignals::markTasks(const std::string& sourceUid, const std::vector<std::string>& uids) {
  {
    nexil::MutexLock lock(mutex_);
    // Marks merge until taken: {a, b} followed by {b, c} leaves {a, b, c}, and each task is listed
    // once.
    staleTasks_[sourceUid].insert(uids.begin(), uids.end());
  }
  tell();
}

// The observer is copied and called outside the lock, so it may itself take marks or set another
// observer. A call already under way can still reach the old observer after setObserver returns.
void EdsSignals::tell() {
  std::function<void()> observer;
  {
    nexil::MutexLock lock(mutex_);
    observer = onChange_;
  }
  if (observer) observer();
}

// Tasks added or changed by anyone: the view hands over the components.
void EdsSignals::onTasksChanged(ECalClientView*, const GSList* components, gpointer data) {
  std::vector<std::string> uids;
  for (const GSList* item = components; item; item = item->next) {
    if (const gchar* uid = i_cal_component_get_uid(I_CAL_COMPONENT(item->data))) {
      uids.emplace_back(uid);
    }
  }
  auto* signal = static_cast<ListSignal*>(data);
  signal->signals->markTasks(signal->sourceUid, uids);
}

// Removals are marked just like changes; reading the UID again shows whether the task is gone or
// only one occurrence was.
void EdsSignals::onTasksRemoved(ECalClientView*, const GSList* ids, gpointer data) {
  std::vector<std::string> uids;
  for (const GSList* item = ids; item; item = item->next) {
    if (const gchar* uid = e_cal_component_id_get_uid(static_cast<ECalComponentId*>(item->data))) {
      uids.emplace_back(uid);
    }
  }
  auto* signal = static_cast<ListSignal*>(data);
  signal->signals->markTasks(signal->sourceUid, uids);
}

// The list's factory ended (it crashed or was restarted): its client is dead.
void EdsSignals::onBackendDied(EClient*, gpointer data) {
  auto* signal = static_cast<ListSignal*>(data);
  EdsSignals& signals = *signal->signals;
  {
    nexil::MutexLock lock(signals.mutex_);
    signals.deadLists_.insert(signal->sourceUid);
  }
  // Set after the insert, so a reader that takes this flag first and the dead lists second cannot
  // miss the list.
  signals.listsChanged_ = true;
  signals.tell();
}

void EdsSignals::onSourcesChanged(ESourceRegistry*, ESource*, gpointer data) {
  auto* signals = static_cast<EdsSignals*>(data);
  signals->listsChanged_ = true;
  signals->tell();
}

void EdsSignals::freeListSignal(gpointer data, GClosure*) {
  delete static_cast<ListSignal*>(data);
}

}  // namespace tasklist
