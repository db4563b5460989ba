// notebook-bridge: reaches a Huion Note over Bluetooth LE for the parent
// process, over JSON lines on standard input and output.
#include <cstdlib>

#include "notebook-bridge/bluez_central.h"
#include "notebook-bridge/bridge.h"
#include "notebook-bridge/input_lines.h"
#include "notebook-bridge/relaunch.h"
#include "protocol/request.h"
#include "protocol/thread_queue.h"

int main(int, char** argv) {
  // The channel and the queue live until the process ends; nothing is torn down.
  auto* out = new nexil::FdChannel(1);
  if (notebook::relaunchRequested()) notebook::relaunchDisclaimed(argv[0]);

  auto* queue = new nexil::ThreadQueue();
  auto* bridge = new notebook::Bridge(*queue, *out, [queue](notebook::CentralDelegate& delegate) {
    return std::make_unique<notebook::BluezCentral>(*queue, delegate);
  });
  out->emit({{"event", "ready"}, {"protocol", nexil::PROTOCOL_VERSION}});

  notebook::InputLines input(0);
  while (auto line = input.next()) {
    auto checked = nexil::checkRequestLine(*line);
    auto* request = std::get_if<nexil::Request>(&checked);
    if (!request) {
      nexil::log("notebook-bridge: ignoring malformed line");
      continue;
    }
    queue->post([bridge, request = std::move(*request)] {
      bridge->handle(request.id, request.cmd, request.params);
    });
  }
  std::_Exit(0);
}
