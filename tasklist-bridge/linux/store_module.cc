/*
 * Finds the executable's folder, loads a module from it and calls the named entry function, which
 * makes the store or fills in the reason itself.
 */
#include "tasklist-bridge/linux/store_module.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

namespace tasklist {
namespace {

std::string ownFolder() {
  char path[PATH_MAX];
  // readlink adds no terminating zero, so the string is built from the returned length.
  ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) return {};
  std::string exe(path, static_cast<size_t>(length));
  // "/opt/app/bridge" gives "/opt/app/": the slash stays, so a module's name can simply be
  // appended.
  return exe.substr(0, exe.rfind('/') + 1);
}

}  // namespace

bool sessionBusMayBeThere() {
  if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address) {
    return true;
  }
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  return runtime && *runtime && access((std::string(runtime) + "/bus").c_str(), F_OK) == 0;
}

ReminderStore* loadStoreModule(const std::string& module, const char* entry, std::string& why) {
  const std::string folder = ownFolder();
  if (folder.empty()) {
    why = "the program's own folder is unknown";
    return nullptr;
  }
  const std::string path = folder + module;
  // RTLD_NOW makes a missing function fail here, with a reason to report, instead of at its first
  // call.
  void* loaded = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!loaded) {
    const char* error = dlerror();
    why = error ? error : "cannot load " + path;
    return nullptr;
  }
  using Connect = ReminderStore* (*)(std::string*);
  auto connect = reinterpret_cast<Connect>(dlsym(loaded, entry));
  if (!connect) {
    why = path + " has no " + entry;
    return nullptr;
  }
  return connect(&why);
}

}  // namespace tasklist
