// notebook-bridge: reaches a Huion Note over Bluetooth LE for the parent
// process, over JSON lines on standard input and output.
#include <cstdlib>

#include "dispatch/backlog.h"
#include "dispatch/thread_queue.h"
#include "notebook-bridge/linux/bluez_central.h"
#include "notebook-bridge/linux/bluez_system_bus.h"
#include "notebook-bridge/linux/relaunch.h"
#include "notebook-bridge/log_line.h"
#include "notebook-bridge/notebook_bridge.h"
#include "protocol/command_line.h"
#include "protocol/input_lines.h"
#include "protocol/request.h"

namespace {

constexpr const char* USAGE = R"(Usage: notebook-bridge [--version | --help]
Reaches a Huion Note smart notebook over Bluetooth LE (BlueZ, on the system
D-Bus) for the Nexil app: requests as JSON, one per line, on standard input;
replies and events, one per line, on standard output; diagnostics on standard
error. Ends, with status 0, when its standard input ends.
Environment:
  NEXIL_NOTEBOOK_BRIDGE_DISCLAIM=1  serve from a second copy of itself, passing
                                    SIGTERM and SIGINT on
  DBUS_SYSTEM_BUS_ADDRESS           the system bus (default: the standard one)
)";

}  // namespace

int main(int argc, char** argv) {
  nexil::answerCommandLine(argc, argv, "notebook-bridge", USAGE);
  // The channel and the queue live until the process ends; nothing is torn down.
  auto* out = new nexil::FdChannel(1);
  // Comes before the queue exists and any input is read: the parent never returns from here, so
  // the requests are left to the child. The child starts without the variable and so goes on past
  // this line instead of relaunching again.
  if (notebook::relaunchRequested()) notebook::relaunchDisclaimed(argv[0]);

  auto* queue = new nexil::ThreadQueue();
  // The bridge is given makers, not finished objects, because the central needs a delegate and the
  // bus an events receiver, which are known only when each maker is called.
  auto* bridge =
      new notebook::NotebookBridge(*queue, *out, [queue](notebook::CentralDelegate& delegate) {
        return std::make_unique<notebook::BluezCentral>(
            *queue, delegate, [](nexil::TaskQueue& bridgeQueue, notebook::BluezBusEvents& events) {
              return std::make_unique<notebook::BluezSystemBus>(bridgeQueue, events);
            });
      });
  // Written before the first request is read, so it precedes every reply.
  out->emit({{"event", "ready"}, {"protocol", nexil::PROTOCOL_VERSION}});

  auto* backlog = new nexil::Backlog();
  nexil::InputLines input(0);
  while (auto line = input.next()) {
    auto checked = nexil::checkRequestLine(*line);
    auto* request = std::get_if<nexil::Request>(&checked);
    // Such a line gets no reply, only a diagnostic, and reading goes on.
    if (!request) {
      notebook::logLine("ignoring malformed line");
      continue;
    }
    // Entered before the post, since the queue could otherwise run leave first.
    backlog->enter();
    queue->post([bridge, backlog, request = std::move(*request)] {
      bridge->handle(request.id, request.cmd, request.params);
      backlog->leave();
    });
  }
  // Skips destructors and exit handlers, so nothing is destroyed under work still on the queue;
  // requests not yet handled are dropped.
  std::_Exit(0);
}
