// GLib's messages, EDS's among them, as the bridge's own diagnostic lines:
// "[tasklist-bridge] <domain> <level>: <message>", one line each.
//
// GLib's default writer prints them without the bridge's prefix, and a
// message may span lines. A log writer is GLib's hook for this; a process
// has one, set by the module that brings GLib in.
#pragma once

#include <glib.h>

#include <optional>
#include <string>

namespace tasklist {

// The diagnostic (without the prefix) for one message, or none when GLib's
// default writer would drop it too (debug and info unless G_MESSAGES_DEBUG
// names its domain).
std::optional<std::string> glibDiagnostic(GLogLevelFlags level, const char* domain,
                                          const char* message);

// Call once, before EDS is used.
void routeGlibLog();

}  // namespace tasklist
