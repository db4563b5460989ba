// What differs between sdbus-c++ 1.x (Debian 12) and 2.x (Debian 13 on), in
// one place; the rest of the code is written once for both.
//
// - A reply handler's error: `const Error*` in 1.x, `std::optional<Error>` in
//   2.x. Handlers take `ReplyError` by value (2.x knows a handler by that
//   exact parameter), which reads alike in both
//   (`if (error)`, `error->getName()`).
// - A match handler takes `Message&` in 1.x, `Message` by value in 2.x.
// - Proxies are made from strong types (`ServiceName`, `ObjectPath`) in 2.x.
// - A message's sender, member and path are `std::string` in 1.x and
//   `const char*` into the message in 2.x, null when absent: `text` copies
//   either, so that nothing keeps a pointer into a message past its handler.
#pragma once

#include <sdbus-c++/sdbus-c++.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

// VTableItems.h came with 2.0.
#if __has_include(<sdbus-c++/VTableItems.h>)
#define NEXIL_SDBUS_CPP_2 1
#else
#define NEXIL_SDBUS_CPP_2 0
#endif

namespace notebook::sdbus_compat {

#if NEXIL_SDBUS_CPP_2
using ReplyError = std::optional<sdbus::Error>;
#else
using ReplyError = const sdbus::Error*;
#endif

inline std::string text(const char* value) {
  return value ? value : "";
}
inline std::string text(std::string value) {
  return value;
}

inline std::unique_ptr<sdbus::IProxy> makeProxy(sdbus::IConnection& connection,
                                                const std::string& service,
                                                const std::string& path) {
#if NEXIL_SDBUS_CPP_2
  return sdbus::createProxy(connection, sdbus::ServiceName(service), sdbus::ObjectPath(path));
#else
  return sdbus::createProxy(connection, service, path);
#endif
}

// A match rule that lives as long as the connection.
inline void addMatch(sdbus::IConnection& connection, const std::string& rule,
                     std::function<void(sdbus::Message&)> handler) {
#if NEXIL_SDBUS_CPP_2
  connection.addMatch(rule,
                      [handler = std::move(handler)](sdbus::Message message) { handler(message); });
#else
  connection.addMatch(rule, std::move(handler), sdbus::floating_slot);
#endif
}

}  // namespace notebook::sdbus_compat
