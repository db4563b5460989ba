/*
 * Turns the bridge's connect and cancel wishes into BlueZ's Connect and Disconnect calls, and the
 * replies and signals into one answer for each attempt. What is under way for a device sits in its
 * record in the shared state, while whether it is connected is read from the mirror. A record's
 * pending id marks an attempt as unanswered: whoever clears it, the reply or the loss of the bus,
 * also answers or starts the next attempt.
 */
#include "notebook-bridge/linux/bluez_connections.h"

#include <utility>

namespace notebook {

PeripheralState BluezConnections::state(const PeripheralId& id) const {
  auto path = shared_.mirror.pathOf(id);
  if (!path) return PeripheralState::disconnected;
  bool connected = shared_.mirror.device(*path)->connected;
  if (auto found = shared_.devices.find(*path); found != shared_.devices.end()) {
    const BluezDeviceRecord& record = found->second;
    // Tested before connecting, because a cancelled attempt has both set until its reply comes.
    if (record.disconnecting || record.cancelRequested) return PeripheralState::disconnecting;
    if (record.connecting) return PeripheralState::connecting;
  }
  return connected ? PeripheralState::connected : PeripheralState::disconnected;
}

void BluezConnections::connect(const PeripheralId& id) {
  auto path = shared_.mirror.pathOf(id);
  if (!path) {
    shared_.tell(
        [id](CentralDelegate& d) { d.didFailToConnect(id, "the notebook is no longer known"); });
    return;
  }
  BluezDeviceRecord& record = shared_.devices[*path];
  if (record.connecting) {
    if (record.cancelRequested) record.connectAgain = true;
    return;
  }
  issueConnect(*path, id);
}

void BluezConnections::issueConnect(const std::string& path, const PeripheralId& id) {
  // Set before the call goes out, since onConnectReply() ignores a reply that finds no pending
  // attempt.
  shared_.devices[path].connecting = id;
  bool sent = bus_.connect(
      path, [this, path, id](const BluezResult& result) { onConnectReply(path, id, result); });
  if (!sent) {
    shared_.devices[path].connecting.reset();
    shared_.dropIfIdle(path);
    shared_.tell(
        [id](CentralDelegate& d) { d.didFailToConnect(id, "the system bus is not reachable"); });
  }
}

void BluezConnections::onConnectReply(const std::string& path, const PeripheralId& id,
                                      const BluezResult& result) {
  BluezDeviceRecord* record = shared_.record(path);
  if (!record || !record->connecting) return;  // answered when the bus went
  record->connecting.reset();
  bool cancelled = std::exchange(record->cancelRequested, false);
  // Both flags are cleared before the new attempt, which would otherwise start out cancelled. The
  // bridge hears nothing of the old one.
  if (std::exchange(record->connectAgain, false)) {
    issueConnect(path, id);
    return;
  }
  shared_.dropIfIdle(path);
  // A cancelled attempt fails quietly, as the bridge asked for it.
  if (result || cancelled) {
    ErrorText error = cancelled || !result ? std::nullopt : std::optional(result->text);
    shared_.tell([id, error](CentralDelegate& d) { d.didFailToConnect(id, error); });
  } else {
    shared_.tell([id](CentralDelegate& d) { d.didConnect(id); });
  }
}

void BluezConnections::cancel(const PeripheralId& id) {
  auto path = shared_.mirror.pathOf(id);
  if (!path) return;
  BluezDeviceRecord& record = shared_.devices[*path];
  // The last wish wins: connect, cancel, connect, cancel leaves no attempt to follow.
  record.connectAgain = false;
  if (record.connecting) {
    record.cancelRequested = true;
  } else if (shared_.mirror.device(*path)->connected) {
    record.disconnecting = true;
  } else {
    shared_.dropIfIdle(*path);
    return;
  }
  // Not sent means the bus is gone: that is told on its own, and clears the record.
  (void)bus_.disconnect(*path, [this, path = *path](const BluezResult& result) {
    // Success alone does not end the connection here; ended() clears the flag and tells the
    // bridge.
    if (!result) return;
    const BluezDevice* device = shared_.mirror.device(path);
    BluezDeviceRecord* stillKept = shared_.record(path);
    if (stillKept && (!device || !device->connected)) {
      stillKept->disconnecting = false;
      shared_.dropIfIdle(path);
    }
  });
}

void BluezConnections::ended(const std::string& path) {
  auto id = shared_.mirror.idOf(path);
  BluezDeviceRecord* record = shared_.record(path);
  // Read before dropIfIdle(), which may remove the record that the pointer refers to.
  bool connecting = record && record->connecting;
  if (record) record->disconnecting = false;
  shared_.dropIfIdle(path);
  if (id && !connecting) {
    shared_.tell([id = *id](CentralDelegate& d) { d.didDisconnect(id, std::nullopt); });
  }
}

void BluezConnections::busLost() {
  for (auto& [path, record] : shared_.devices) {
    // Emptying the id as it is taken makes a late reply find nothing pending, so the bridge is not
    // answered twice.
    if (auto id = std::exchange(record.connecting, std::nullopt)) {
      shared_.tell(
          [id = *id](CentralDelegate& d) { d.didFailToConnect(id, "the system bus went away"); });
    }
    record.cancelRequested = false;
    record.connectAgain = false;
  }
}

}  // namespace notebook
