// The central's discovery session on BlueZ, and the devices it tells of.
//
// BlueZ keeps one discovery session per client: it is started and stopped
// once each, and a wish that changes while a call is on its way is acted on
// when the reply comes. The session ends with the adapter's power or with
// bluetoothd, whatever the bridge wishes.
#pragma once

#include <cstdint>
#include <string>

#include "notebook-bridge/linux/bluez_bus.h"
#include "notebook-bridge/linux/bluez_devices.h"

namespace notebook {

class BluezDiscovery {
 public:
  BluezDiscovery(BluezShared& shared, BluezBus& bus) : shared_(shared), bus_(bus) {}

  void scan();
  void stopScan();
  // Moves BlueZ's session one step towards the bridge's wish, when it can:
  // after any change of the adapter or of BlueZ's presence.
  void advance();
  // BlueZ has dropped our session (power off, bluetoothd or the adapter
  // gone): replies still on their way belong to it and mean nothing now.
  void ended();
  // Tells the bridge of a device while scanning: once per scan, and again
  // whenever its name changes.
  void deviceSeen(const std::string& path);
  void deviceGone(const std::string& path);

 private:
  // Our discovery session as BlueZ has it; at most one at any time.
  enum class Session { off, filtering, starting, on, stopping };

  void onFiltered(uint64_t session, const std::string& adapter);
  void onStarted(uint64_t session, const BluezResult& result);
  void onStopped(uint64_t session);

  BluezShared& shared_;
  BluezBus& bus_;
  bool wanted_ = false;  // the bridge's wish; session_ is what BlueZ has
  Session session_ = Session::off;
  uint64_t sessionNumber_ = 0;  // replies of a session BlueZ dropped are stale
};

}  // namespace notebook
