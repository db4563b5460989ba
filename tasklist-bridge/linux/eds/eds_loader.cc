#include "tasklist-bridge/linux/eds/eds_loader.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

namespace tasklist {
namespace {

constexpr const char* MODULE_NAME = "tasklist-bridge-eds.so";

std::string ownFolder() {
  char path[PATH_MAX];
  ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) return {};
  std::string exe(path, static_cast<size_t>(length));
  return exe.substr(0, exe.rfind('/') + 1);
}

// Without a session bus there is no desktop store to reach, and its
// libraries are not worth loading to find that out.
bool sessionBusMayBeThere() {
  if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address) {
    return true;
  }
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  return runtime && *runtime && access((std::string(runtime) + "/bus").c_str(), F_OK) == 0;
}

}  // namespace

ReminderStore* loadEdsStore(std::string& why) {
  if (!sessionBusMayBeThere()) {
    why = "there is no session bus";
    return nullptr;
  }
  const std::string folder = ownFolder();
  if (folder.empty()) {
    why = "the program's own folder is unknown";
    return nullptr;
  }
  const std::string path = folder + MODULE_NAME;
  void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!module) {
    const char* error = dlerror();
    why = error ? error : "cannot load " + path;
    return nullptr;
  }
  using Connect = ReminderStore* (*)(std::string*);
  auto connect = reinterpret_cast<Connect>(dlsym(module, "nexilConnectEdsStore"));
  if (!connect) {
    why = path + " has no nexilConnectEdsStore";
    return nullptr;
  }
  // The module stays loaded: the store it makes lives until the process ends.
  return connect(&why);
}

}  // namespace tasklist
