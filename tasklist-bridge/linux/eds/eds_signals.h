// What EDS's signals tell the desktop store: a list's tasks changed, a list
// came or went, a list's factory died. The handlers run on the thread that
// runs EDS's main loop; they only mark what is to be read again and tell the
// observer, and the store takes the marks on its own thread.
#pragma once

#include <libecal/libecal.h>
#include <libedataserver/libedataserver.h>

#include <atomic>
#include <functional>
#include <map>
#include <set>
#include <string>

#include "platform/mutex.h"

namespace tasklist {

class EdsSignals {
 public:
  void setObserver(std::function<void()> onChange) EXCLUDES(mutex_);

  // Follows the registry's lists, a list's client (its factory's death) and
  // its view (its tasks' changes). Each lives as long as this or less.
  void followRegistry(ESourceRegistry* registry);
  void unfollowRegistry(ESourceRegistry* registry);
  void followClient(EClient* client, const std::string& sourceUid);
  static void unfollowClient(EClient* client);
  void followView(ECalClientView* view, const std::string& sourceUid);

  // The marks, each taken once.
  void markListsChanged() { listsChanged_ = true; }
  bool takeListsChanged() { return listsChanged_.exchange(false); }
  std::map<std::string, std::set<std::string>> takeStaleTasks() EXCLUDES(mutex_);
  std::set<std::string> takeDeadLists() EXCLUDES(mutex_);

 private:
  struct ListSignal;
  static void onTasksChanged(ECalClientView*, const GSList* components, gpointer data);
  static void onTasksRemoved(ECalClientView*, const GSList* ids, gpointer data);
  static void onBackendDied(EClient*, gpointer data);
  static void onSourcesChanged(ESourceRegistry*, ESource*, gpointer data);
  static void freeListSignal(gpointer data, GClosure*);
  void markTasks(const std::string& sourceUid, const std::vector<std::string>& uids)
      EXCLUDES(mutex_);
  void tell() EXCLUDES(mutex_);

  std::atomic<bool> listsChanged_{true};
  nexil::Mutex mutex_;  // never held across a call into EDS or the observer
  std::function<void()> onChange_ GUARDED_BY(mutex_);
  // Task UIDs by source UID.
  std::map<std::string, std::set<std::string>> staleTasks_ GUARDED_BY(mutex_);
  std::set<std::string> deadLists_ GUARDED_BY(mutex_);  // whose factory ended
};

}  // namespace tasklist
