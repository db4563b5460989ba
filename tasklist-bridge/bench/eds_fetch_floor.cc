// The floor of listing the desktop's tasks: a minimal libecal client that
// connects to every enabled task list and fetches all its tasks, nothing
// more. Prints the milliseconds that took, and the number of tasks.
#include <libecal/libecal.h>

#include <chrono>
#include <cstdio>
#include <thread>

int main() {
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  std::thread looper([loop] { g_main_loop_run(loop); });
  GError* error = nullptr;
  ESourceRegistry* registry = e_source_registry_new_sync(nullptr, &error);
  if (!registry) {
    std::fprintf(stderr, "%s\n", error->message);
    return 1;
  }
  const auto start = std::chrono::steady_clock::now();
  size_t tasks = 0;
  GList* sources = e_source_registry_list_enabled(registry, E_SOURCE_EXTENSION_TASK_LIST);
  for (GList* item = sources; item; item = item->next) {
    EClient* client = e_cal_client_connect_sync(
        E_SOURCE(item->data), E_CAL_CLIENT_SOURCE_TYPE_TASKS, 15, nullptr, &error);
    if (!client) {
      std::fprintf(stderr, "%s\n", error->message);
      return 1;
    }
    GSList* components = nullptr;
    if (!e_cal_client_get_object_list_sync(E_CAL_CLIENT(client), "#t", &components, nullptr,
                                           &error)) {
      std::fprintf(stderr, "%s\n", error->message);
      return 1;
    }
    tasks += g_slist_length(components);
    g_slist_free_full(components, g_object_unref);
    g_object_unref(client);
  }
  const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
  std::printf("%.3f %zu\n", took.count(), tasks);
  g_list_free_full(sources, g_object_unref);
  g_object_unref(registry);
  g_main_loop_quit(loop);
  looper.join();
  g_main_loop_unref(loop);
  return 0;
}
