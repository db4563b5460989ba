// The connection to the system bus, for a program that must outlive it: the
// bus may go away (dbus-daemon restarted or stopped) and come back.
//
// The event loop runs on a thread of its own and nothing it throws ends the
// process: a lost connection is told through `lost`, and the bus's socket is
// then watched (nexil::SocketWatch, no polling) so that `socketAppeared`
// tells when to connect again. Signals arrive through `signal`.
//
// Threads: open, close and connection() are for the owner's one thread;
// `signal` and `lost` run on the bus thread, `socketAppeared` on the watch's.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/watch_thread.h"

namespace sdbus {
class IConnection;
class Message;
}  // namespace sdbus

namespace nexil {
class SocketWatch;
}  // namespace nexil

namespace notebook {

class SystemBus {
 public:
  struct Handlers {
    std::function<void(sdbus::Message&)> signal;
    std::function<void()> lost;
    std::function<void()> socketAppeared;
  };

  explicit SystemBus(Handlers handlers);
  ~SystemBus();
  SystemBus(const SystemBus&) = delete;
  SystemBus& operator=(const SystemBus&) = delete;

  // Connects ($DBUS_SYSTEM_BUS_ADDRESS, else the standard socket), adds the
  // match rules and starts the event loop. On failure, error says why, and
  // the socket is watched for.
  bool open(const std::vector<std::string>& matchRules, std::string& error);
  // Stops the loop and drops the connection; what was made on it (proxies)
  // must be gone first.
  void close();
  // The open connection, or none.
  sdbus::IConnection* connection() { return connection_.get(); }
  // Starts watching for the bus's socket to appear (after a failed open or a
  // loss); does nothing when the bus is not reached through a socket file.
  void watchForSocket();
  // Whether the bus's socket file is there, once it is watched for. Behind
  // a bus proxy (a Flatpak sandbox) it stays while the bus itself is gone,
  // so its appearing is never seen: the owner tries again now and then.
  bool socketExists() const;

 private:
  void runLoop();

  Handlers handlers_;
  std::unique_ptr<sdbus::IConnection> connection_;
  std::thread loop_;
  std::string socketPath_;  // empty when the address names no socket file
  std::unique_ptr<nexil::SocketWatch> socketWatch_;
  nexil::WatchThread watch_;  // tells the socket's appearing
};

// The socket file of a D-Bus address such as "unix:path=/run/dbus/x;tcp:...",
// or "" when its first entry names none.
std::string socketPathOf(const std::string& address);

}  // namespace notebook
