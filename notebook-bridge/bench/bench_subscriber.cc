// The peer that notebook-bridge's notification path is measured against: the
// least a program can do with the same signals, which is to take each Value
// PropertiesChanged off the bus and write one line for it.
#include <unistd.h>

#include <cstdio>
#include <map>
#include <vector>

#include "notebook-bridge/linux/sdbus_compat.h"

int main() {
  auto connection = sdbus::createSystemBusConnection();
  notebook::sdbus_compat::addMatch(
      *connection,
      "type='signal',interface='org.freedesktop.DBus.Properties',member='PropertiesChanged',"
      "path_namespace='/org/bluez'",
      [](sdbus::Message& message) {
        std::string interface;
        std::map<std::string, sdbus::Variant> changed;
        message >> interface >> changed;
        auto value = changed.find("Value");
        if (value == changed.end()) return;
        auto bytes = value->second.get<std::vector<uint8_t>>();
        std::string line = "value ";
        char digits[3];
        for (uint8_t b : bytes) {
          std::snprintf(digits, sizeof digits, "%02x", b);
          line += digits;
        }
        line += '\n';
        if (write(1, line.data(), line.size()) < 0) _exit(0);
      });
  std::puts("subscribed");
  std::fflush(stdout);
  connection->enterEventLoop();
}
