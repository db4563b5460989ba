// tasklist-bridge: lets the parent process read and change the user's
// reminders, over JSON lines on standard input and output.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

#include "dispatch/backlog.h"
#include "dispatch/thread_queue.h"
#include "protocol/command_line.h"
#include "protocol/input_lines.h"
#include "protocol/request.h"
#include "tasklist-bridge/linux/process/heap.h"
#include "tasklist-bridge/linux/process/os_version.h"
#include "tasklist-bridge/linux/process/output_pipe.h"
#include "tasklist-bridge/linux/store_module.h"
#include "tasklist-bridge/linux/vdir/vdir_store.h"
#include "tasklist-bridge/log_line.h"
#include "tasklist-bridge/store_union.h"
#include "tasklist-bridge/tasklist_bridge.h"

namespace {

constexpr const char* USAGE = R"(Usage: tasklist-bridge [--version | --help]
Lets the Nexil app list, read, create, change and delete the user's reminders,
kept as folders of iCalendar files (the layout of vdirsyncer, khal and todoman)
and in the desktops' task lists (GNOME's evolution-data-server and KDE's
Akonadi, on the session bus):
requests as JSON, one per line, on standard input; replies and events, one per
line, on standard output; diagnostics on standard error. Ends, with status 0,
when its standard input ends.
Environment:
  NEXIL_REMINDERS_DIR  the folders of lists, separated by colons (default:
                       $XDG_DATA_HOME/nexil/reminders, or
                       ~/.local/share/nexil/reminders)
  VDIRSYNCER_CONFIG    vdirsyncer's configuration, which tells synced folders
  XDG_CONFIG_HOME      where vdirsyncer's configuration is looked for too
  NEXIL_REMINDERS_SOURCES  "vdir", "eds", "akonadi", comma-separated (default:
                       all three; GNOME's where its registry answers, KDE's
                       where Akonadi has been set up, while it runs)
)";

void processLine(const std::string& line, nexil::TaskQueue& work, nexil::Backlog& backlog,
                 tasklist::TasklistBridge& bridge) {
  auto checked = nexil::checkRequestLine(line);
  if (auto* problem = std::get_if<nexil::LineProblem>(&checked)) {
    tasklist::logLine(*problem == nexil::LineProblem::notJsonObject
                          ? "dropped unparseable line"
                          : "dropped line with no id/cmd");
    return;
  }
  backlog.enter();
  work.post([&bridge, &backlog, request = std::get<nexil::Request>(std::move(checked))] {
    bridge.handle(request.id, request.cmd, request.params);
    backlog.leave();
  });
}

// Hands each request on standard input to the command queue; at the end of
// input the process ends at once, whatever is still queued, and a last line
// without a line feed is never handled.
void readInput(nexil::TaskQueue& work, tasklist::TasklistBridge& bridge) {
  nexil::Backlog backlog;
  nexil::InputLines input(0, nexil::LineText::raw, nexil::UnendedLastLine::dropped);
  while (auto line = input.next()) processLine(*line, work, backlog, bridge);
  std::_Exit(0);
}

// KDE's task store is looked for by default only where the user's Akonadi
// has ever run (it keeps its settings there), so that a desktop without it
// loads no Qt; named in NEXIL_REMINDERS_SOURCES, it is always looked for.
bool akonadiWasSetUp() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  const char* home = std::getenv("HOME");
  std::string folder = config && *config ? std::string(config)
                       : home && *home   ? std::string(home) + "/.config"
                                         : std::string();
  struct stat about {};
  return !folder.empty() && stat((folder + "/akonadi").c_str(), &about) == 0 &&
         S_ISDIR(about.st_mode);
}

// A desktop's store from its module, or a line on standard error that says why
// it is not used: always when it was named, else only when it should be there.
void addDesktopStore(std::vector<tasklist::ReminderStore*>& sources, const char* module,
                     const char* entry, const std::string& what, bool named, bool expected) {
  std::string why;
  tasklist::ReminderStore* store = nullptr;
  if (!tasklist::sessionBusMayBeThere()) {
    why = "there is no session bus";
  } else if (named || expected) {
    store = tasklist::loadStoreModule(module, entry, why);
  } else {
    return;
  }
  if (store) {
    sources.push_back(store);
  } else if (named || expected) {
    tasklist::logLine(what + " is not used: " + why);
  }
}

// NEXIL_REMINDERS_SOURCES names the sources to use, comma-separated: "vdir"
// (folders of task files), "eds" (GNOME's task store, where its registry
// answers on the session bus) and "akonadi" (KDE's, while its server runs).
// All three when unset.
tasklist::ReminderStore* openSources(tasklist::FileSystem& files) {
  const char* named = std::getenv("NEXIL_REMINDERS_SOURCES");
  const std::string wanted = named ? "," + std::string(named) + "," : ",eds,vdir,akonadi,";
  auto wants = [&](const char* source) {
    return wanted.find("," + std::string(source) + ",") != std::string::npos;
  };
  std::vector<tasklist::ReminderStore*> sources;
  if (wants("vdir")) {
    sources.push_back(new tasklist::VdirStore(
        tasklist::VdirConfig::fromEnvironment([](const char* name) { return std::getenv(name); }),
        files));
  }
  if (wants("eds")) {
    addDesktopStore(sources, "tasklist-bridge-eds.so", "nexilConnectEdsStore",
                    "the desktop's task store", named != nullptr, true);
  }
  if (wants("akonadi")) {
    addDesktopStore(sources, "tasklist-bridge-akonadi.so", "nexilConnectAkonadiStore",
                    "KDE's task store (Akonadi)", named != nullptr, akonadiWasSetUp());
  }
  if (sources.size() == 1) return sources.front();
  return new tasklist::StoreUnion(std::move(sources));
}

}  // namespace

int main(int argc, char** argv) {
  nexil::answerCommandLine(argc, argv, "tasklist-bridge", USAGE);
  tasklist::keepFreedMemory();
  tasklist::widenOutputPipe(1);
  // Everything made here lives until the process ends; nothing is torn down.
  auto* files = new tasklist::PosixFileSystem();
  tasklist::ReminderStore* store = openSources(*files);
  auto* out = new nexil::FdChannel(1);
  auto* bridge = new tasklist::TasklistBridge(*store, *out);

  out->emit({{"event", "ready"},
             {"protocol", nexil::PROTOCOL_VERSION},
             {"osVersion", tasklist::osVersion(*files)},
             {"auth", bridge->authStatusName()}});
  // The parent waits for the ready line; what is not needed for it comes
  // after, requests sent meanwhile waiting in the pipe. The observer before
  // any request: whatever changes after the parent's first read is told.
  store->setChangeObserver([out] { out->emit({{"event", "storeChanged"}}); });
  auto* work = new nexil::ThreadQueue();
  std::thread(readInput, std::ref(*work), std::ref(*bridge)).detach();
  for (;;) pause();
}
