#include "notebook-bridge/linux/system_bus.h"

#include <cstdlib>

#include "notebook-bridge/linux/sdbus_compat.h"
#include "notebook-bridge/log_line.h"
#include "platform/linux/socket_watch.h"
#include "protocol/channel.h"

namespace notebook {
namespace {

constexpr const char* DEFAULT_SOCKET = "/run/dbus/system_bus_socket";

// Whether what the event loop threw means the connection is gone: the loop's
// own calls fail then (sd-bus reports the peer gone as ECONNRESET or
// ENOTCONN). Anything else came out of a handler that misread a message.
bool isLossOfTheBus(const sdbus::Error& error) {
  const std::string& message = error.getMessage();
  return error.getName() == "org.freedesktop.DBus.Error.Disconnected" ||
         message.starts_with("Failed to process bus requests") ||
         message.starts_with("Failed to wait on the bus") ||
         message.starts_with("Failed to get bus poll data");
}

}  // namespace

std::string socketPathOf(const std::string& address) {
  std::string first = address.substr(0, address.find(';'));
  if (first.rfind("unix:", 0) != 0) return {};
  std::string options = first.substr(5);
  for (size_t start = 0; start < options.size();) {
    size_t comma = options.find(',', start);
    std::string option = options.substr(start, comma == std::string::npos ? comma : comma - start);
    if (option.rfind("path=", 0) == 0) return option.substr(5);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return {};
}

SystemBus::SystemBus(Handlers handlers) : handlers_(std::move(handlers)) {
  const char* address = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
  socketPath_ = address ? socketPathOf(address) : DEFAULT_SOCKET;
}

SystemBus::~SystemBus() {
  close();
  watch_.stop();
}

bool SystemBus::open(const std::vector<std::string>& matchRules, std::string& error) {
  close();
  try {
    connection_ = sdbus::createSystemBusConnection();
    for (const auto& rule : matchRules) {
      sdbus_compat::addMatch(*connection_, rule,
                             [this](sdbus::Message& message) { handlers_.signal(message); });
    }
  } catch (const sdbus::Error& e) {
    connection_.reset();
    error = e.getMessage();
    watchForSocket();
    return false;
  }
  loop_ = std::thread([this] { runLoop(); });
  return true;
}

bool SystemBus::socketExists() const {
  return socketWatch_ && socketWatch_->socketExists();
}

void SystemBus::close() {
  if (!connection_) return;
  connection_->leaveEventLoop();
  if (loop_.joinable()) loop_.join();
  connection_.reset();
}

void SystemBus::runLoop() {
  for (;;) {
    try {
      connection_->enterEventLoop();
      return;  // left on purpose
    } catch (const sdbus::Error& e) {
      if (isLossOfTheBus(e)) {
        handlers_.lost();
        return;
      }
      // A reply that did not read as its handler expected: that handler is
      // lost, the connection is not.
      logLine("ignoring a message from the bus (" + e.getMessage() + ")");
    }
  }
}

void SystemBus::watchForSocket() {
  if (socketPath_.empty() || watch_.running()) return;
  if (!socketWatch_) socketWatch_ = std::make_unique<nexil::SocketWatch>(socketPath_);
  // Tells each time the bus's socket appears, until the owner goes.
  if ((socketWatch_->fd() < 0 && !socketWatch_->start()) ||
      !watch_.start(socketWatch_->fd(), {.readable = [this] {
                      if (socketWatch_->takeEvents()) handlers_.socketAppeared();
                    }})) {
    logLine("cannot watch for the system bus to come back");
  }
}

}  // namespace notebook
