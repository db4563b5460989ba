#include "notebook-bridge/linux/system_bus.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>

#include "notebook-bridge/linux/sdbus_compat.h"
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
  if (watch_.joinable()) {
    uint64_t one = 1;
    while (write(stop_, &one, sizeof one) < 0 && errno == EINTR) {
    }
    watch_.join();
  }
  if (stop_ >= 0) ::close(stop_);
  if (inotify_ >= 0) ::close(inotify_);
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
      nexil::log("notebook-bridge: ignoring a message from the bus (" + e.getMessage() + ")");
    }
  }
}

void SystemBus::watchForSocket() {
  if (socketPath_.empty() || watch_.joinable()) return;
  inotify_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  stop_ = eventfd(0, EFD_CLOEXEC);
  if (inotify_ < 0 || stop_ < 0) {
    nexil::log("notebook-bridge: cannot watch for the system bus to come back");
    return;
  }
  watch_ = std::thread([this] { runWatch(); });
}

// Watches the socket's folder, or the nearest one above it that exists, and
// tells each time the socket appears.
void SystemBus::runWatch() {
  namespace fs = std::filesystem;
  const fs::path socket(socketPath_);
  int wd = -1;
  std::string watched;
  auto arm = [&] {
    fs::path folder = socket.parent_path();
    std::error_code error;
    while (!folder.empty() && folder != folder.root_path() && !fs::is_directory(folder, error)) {
      folder = folder.parent_path();
    }
    if (wd >= 0) inotify_rm_watch(inotify_, wd);  // fails only for a watch already gone
    watched = folder.string();
    wd = inotify_add_watch(inotify_, watched.c_str(), IN_CREATE | IN_MOVED_TO | IN_ONLYDIR);
  };
  arm();
  for (;;) {
    pollfd fds[2] = {{inotify_, POLLIN, 0}, {stop_, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents) return;
    bool appeared = false, rearm = false;
    alignas(inotify_event) char buffer[4096];
    for (ssize_t n; (n = read(inotify_, buffer, sizeof buffer)) > 0;) {
      for (char* p = buffer; p < buffer + n;) {
        auto* event = reinterpret_cast<inotify_event*>(p);
        p += sizeof(inotify_event) + event->len;
        if (event->mask & IN_Q_OVERFLOW) appeared = true;
        if (event->len == 0) continue;
        if (watched == socket.parent_path().string()) {
          appeared |= socket.filename() == event->name;
        } else {
          rearm = true;  // a folder on the way to the socket was made
        }
      }
    }
    if (rearm) {
      arm();
      std::error_code error;
      appeared |= fs::exists(socket, error);
    }
    if (appeared) handlers_.socketAppeared();
  }
}

}  // namespace notebook
