// The floor of listing the desktop's tasks: a minimal libecal client that
// connects to every enabled task list and fetches all its tasks, nothing
// more. Prints the milliseconds that took, and the number of tasks.
#include <libecal/libecal.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "tasklist-bridge/linux/eds/glib_handles.h"

using tasklist::ErrorOut;
using tasklist::Owned;
using tasklist::OwnedObjectList;
using tasklist::OwnedObjectSList;

int main() {
  const tasklist::OwnedMainLoop loop(g_main_loop_new(nullptr, FALSE));
  GMainLoop* running = loop.get();
  std::thread looper([running] { g_main_loop_run(running); });
  auto fail = [&](const ErrorOut& error) {
    std::fprintf(stderr, "%s\n", error.text().c_str());
    g_main_loop_quit(running);
    looper.join();
    return 1;
  };
  ErrorOut error;
  const Owned<ESourceRegistry> registry(e_source_registry_new_sync(nullptr, error.out()));
  if (!registry) return fail(error);
  const auto start = std::chrono::steady_clock::now();
  size_t tasks = 0;
  const OwnedObjectList sources(
      e_source_registry_list_enabled(registry.get(), E_SOURCE_EXTENSION_TASK_LIST));
  for (GList* item = sources.get(); item; item = item->next) {
    const Owned<EClient> client(e_cal_client_connect_sync(
        E_SOURCE(item->data), E_CAL_CLIENT_SOURCE_TYPE_TASKS, 15, nullptr, error.out()));
    if (!client) return fail(error);
    GSList* handedOut = nullptr;
    const bool read = e_cal_client_get_object_list_sync(E_CAL_CLIENT(client.get()), "#t",
                                                        &handedOut, nullptr, error.out());
    const OwnedObjectSList components(handedOut);
    if (!read) return fail(error);
    tasks += g_slist_length(components.get());
  }
  const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
  std::printf("%.3f %zu\n", took.count(), tasks);
  g_main_loop_quit(running);
  looper.join();
  return 0;
}
