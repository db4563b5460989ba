// Relaunching the bridge as a child of its own: the parent process only
// passes SIGTERM and SIGINT on and ends with the child's outcome.
//
// On macOS the child disclaims the parent's privacy responsibility so that
// the Bluetooth permission is the bridge's own. Linux has no such flag, so the
// child is started the same way without it.
#pragma once

namespace notebook {

inline constexpr const char* DISCLAIM_VARIABLE = "NEXIL_NOTEBOOK_BRIDGE_DISCLAIM";

// Whether the environment asks for the relaunch (the exact value "1").
bool relaunchRequested();

// Starts this executable again (/proc/self/exe) with argv0 as its only
// argument and without DISCLAIM_VARIABLE, waits for it, and exits with its
// status (128 + signal when a signal ended it). If the spawn fails, logs the
// error number and exits with status 1.
[[noreturn]] void relaunchDisclaimed(const char* argv0);

}  // namespace notebook
