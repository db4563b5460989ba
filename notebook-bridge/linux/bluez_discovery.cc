#include "notebook-bridge/linux/bluez_discovery.h"

#include "notebook-bridge/log_line.h"

namespace notebook {
namespace {

constexpr const char* IN_PROGRESS = "org.bluez.Error.InProgress";

}  // namespace

void BluezDiscovery::scan() {
  wanted_ = true;
  for (auto& [path, record] : shared_.devices) record.toldThisScan.reset();
  std::erase_if(shared_.devices,
                [](const auto& entry) { return entry.second == BluezDeviceRecord{}; });
  advance();
}

void BluezDiscovery::stopScan() {
  wanted_ = false;
  advance();
}

void BluezDiscovery::advance() {
  const std::string* adapter = shared_.mirror.adapterPath();
  if (!adapter || !shared_.loaded) return;
  const uint64_t number = sessionNumber_;
  if (wanted_ && session_ == Session::off && shared_.mirror.adapterPowered()) {
    session_ = Session::filtering;
    bool sent = bus_.setDiscoveryFilter(
        *adapter,
        [this, number, adapter = *adapter](const BluezResult&) { onFiltered(number, adapter); });
    if (!sent) session_ = Session::off;
  } else if (!wanted_ && session_ == Session::on) {
    session_ = Session::stopping;
    bool sent =
        bus_.stopDiscovery(*adapter, [this, number](const BluezResult&) { onStopped(number); });
    if (!sent) session_ = Session::off;
  }
}

void BluezDiscovery::onFiltered(uint64_t number, const std::string& adapter) {
  if (number != sessionNumber_ || session_ != Session::filtering) return;
  session_ = Session::starting;
  bool sent = bus_.startDiscovery(
      adapter, [this, number](const BluezResult& result) { onStarted(number, result); });
  if (!sent) session_ = Session::off;
}

void BluezDiscovery::onStarted(uint64_t number, const BluezResult& result) {
  if (number != sessionNumber_ || session_ != Session::starting) return;
  // InProgress: BlueZ already has a session of ours, which is what we want.
  if (result && result->name != IN_PROGRESS) {
    logLine("could not scan (" + result->text + ")");
    session_ = Session::off;
    return;
  }
  session_ = Session::on;
  advance();  // the bridge may have stopped wanting it meanwhile
}

void BluezDiscovery::onStopped(uint64_t number) {
  if (number != sessionNumber_ || session_ != Session::stopping) return;
  session_ = Session::off;  // stopped, or BlueZ had no session of ours left
  advance();
}

void BluezDiscovery::ended() {
  session_ = Session::off;
  ++sessionNumber_;
}

void BluezDiscovery::deviceSeen(const std::string& path) {
  if (!wanted_) return;
  const BluezDevice* device = shared_.mirror.device(path);
  auto id = shared_.mirror.idOf(path);
  if (!device || !id) return;
  // BlueZ often adds a device from its advertisement and learns the name
  // from the scan response.
  auto& told = shared_.devices[path].toldThisScan;
  if (told && *told == device->name) return;
  told = device->name;
  // Name, never Alias: Alias falls back to the address.
  shared_.tell([id = *id, name = device->name](CentralDelegate& d) { d.didDiscover(id, name); });
}

void BluezDiscovery::deviceGone(const std::string& path) {
  if (BluezDeviceRecord* record = shared_.record(path)) record->toldThisScan.reset();
  shared_.dropIfIdle(path);
}

}  // namespace notebook
