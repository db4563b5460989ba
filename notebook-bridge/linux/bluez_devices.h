// What the parts of the BlueZ central share: the bridge's queue and delegate,
// the mirror of BlueZ's objects, and one record per device of what the
// central itself is doing with it. All of it lives on the queue.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "dispatch/task_queue.h"
#include "notebook-bridge/bluetooth_central.h"
#include "notebook-bridge/linux/bluez_mirror.h"

namespace notebook {

// Ours, beside what BlueZ says of the device (BluezMirror): each part reads
// and writes its own fields.
struct BluezDeviceRecord {
  // Discovery: the name told in this scan, once the device was told.
  std::optional<std::optional<std::string>> toldThisScan;

  // Connections.
  std::optional<PeripheralId> connecting;  // a Connect on its way, asked for this id
  bool cancelRequested = false;            // a Disconnect sent while connecting
  bool connectAgain = false;               // asked for while a cancelled attempt winds down
  bool disconnecting = false;

  // Services and characteristics.
  std::optional<std::vector<Uuid>> servicesWanted;
  bool servicesBarrier = false;            // a round trip in flight before judging
  std::set<std::string> notifying;         // characteristic paths
  std::set<std::string> readEchoExpected;  // characteristic paths

  bool operator==(const BluezDeviceRecord&) const = default;
};

struct BluezShared {
  nexil::TaskQueue& queue;
  CentralDelegate& delegate;
  BluezMirror mirror;
  // Keyed by the device's object path.
  std::map<std::string, BluezDeviceRecord> devices;
  // BlueZ's objects are read and followed (not starting, not gone).
  bool loaded = false;

  // A delegate callback, always through the queue.
  void tell(std::function<void(CentralDelegate&)> callback) {
    queue.post([this, callback = std::move(callback)] { callback(delegate); });
  }
  // The record of a device, or none.
  BluezDeviceRecord* record(const std::string& path) {
    auto found = devices.find(path);
    return found == devices.end() ? nullptr : &found->second;
  }
  // A record that holds nothing any more is dropped.
  void dropIfIdle(const std::string& path) {
    auto found = devices.find(path);
    if (found != devices.end() && found->second == BluezDeviceRecord{}) devices.erase(found);
  }
};

}  // namespace notebook
