#include "tasklist-bridge/linux/vdir/vdir_config.h"

namespace tasklist {
namespace {

std::vector<std::string> rootsIn(const std::string& all) {
  std::vector<std::string> roots;
  for (size_t start = 0; start <= all.size();) {
    size_t colon = all.find(':', start);
    std::string root = all.substr(start, colon == std::string::npos ? colon : colon - start);
    if (!root.empty()) roots.push_back(root);
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  return roots;
}

}  // namespace

VdirConfig VdirConfig::fromEnvironment(const Environment& variable) {
  auto value = [&](const char* name) {
    const char* set = variable(name);
    return std::string(set ? set : "");
  };
  VdirConfig config;
  config.home = value("HOME");
  if (std::string configured = value("NEXIL_REMINDERS_DIR"); !configured.empty()) {
    config.roots = rootsIn(configured);
  } else {
    std::string data = value("XDG_DATA_HOME");
    if (data.empty() && !config.home.empty()) data = config.home + "/.local/share";
    config.roots.push_back(data + "/nexil/reminders");
  }
  std::string cache = value("XDG_CACHE_HOME");
  if (cache.empty() && !config.home.empty()) cache = config.home + "/.cache";
  if (!cache.empty()) config.cacheFolder = cache + "/nexil/tasklist-bridge";
  if (std::string own = value("VDIRSYNCER_CONFIG"); !own.empty()) {
    config.vdirsyncerConfigs.push_back(own);
  }
  if (std::string xdg = value("XDG_CONFIG_HOME"); !xdg.empty()) {
    config.vdirsyncerConfigs.push_back(xdg + "/vdirsyncer/config");
  }
  // Inside a Flatpak sandbox XDG_CONFIG_HOME is the app's own folder, while
  // vdirsyncer keeps its configuration where it runs, on the host, in the
  // default place (readable when the app was given it).
  if (!config.home.empty()) {
    config.vdirsyncerConfigs.push_back(config.home + "/.config/vdirsyncer/config");
    config.vdirsyncerConfigs.push_back(config.home + "/.vdirsyncer/config");
  }
  return config;
}

}  // namespace tasklist
