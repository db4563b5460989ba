// Services and characteristics of the connecting notebook; a connect is
// answered once they are known and notifications are on.
#include <algorithm>

#include "notebook-bridge/notebook_bridge.h"
#include "notebook-bridge/notebook_constants.h"

namespace notebook {

// Starts one characteristics discovery per service if the Huion service is among them. Otherwise a
// waiting connect fails, with the platform's error text if there is one and a fixed message if
// not.
void NotebookBridge::didDiscoverServices(const PeripheralId& peripheral,
                                         const std::vector<Service>& services,
                                         const ErrorText& error) {
  if (!isCurrent(peripheral)) return;
  bool huion = std::any_of(services.begin(), services.end(),
                           [](const Service& s) { return s.uuid == HUION_SERVICE; });
  if (!error && huion) {
    // Set before the loop, because each characteristics callback takes one off. With three
    // services the first two callbacks return early and the third finishes the connect.
    servicesPending_ = static_cast<int>(services.size());
    for (const auto& service : services) central_->discoverCharacteristics(peripheral, service);
    return;
  }
  // The connection is kept; only a disconnect or another connect ends it.
  if (connectRequest_) {
    out_.fail(takeConnectRequest(), "notHuion", error.value_or("this device has no Huion service"));
  }
}

// The error is not looked at: a service that fails still counts as reported, so it cannot hold up
// the connect. What it lacks shows up in the lookup of the two data characteristics.
void NotebookBridge::didDiscoverCharacteristics(const PeripheralId& peripheral, const Service&,
                                                const std::vector<Characteristic>& characteristics,
                                                const ErrorText&) {
  if (!isCurrent(peripheral)) return;
  for (const auto& c : characteristics) characteristics_.insert_or_assign(c.uuid, c);
  if (--servicesPending_ > 0) return;
  if (!connectRequest_) return;

  auto data = characteristics_.find(CHR_DATA);
  auto command = characteristics_.find(CHR_COMMAND);
  if (data == characteristics_.end() || command == characteristics_.end()) {
    out_.fail(takeConnectRequest(), "notHuion", "the notebook's data characteristics are missing");
    return;
  }
  // write() refuses with notConnected while this is unset, so it is filled only once both
  // characteristics are found.
  commandCharacteristic_ = command->second;
  central_->setNotify(peripheral, data->second);
  if (command->second.properties & (property::NOTIFY | property::INDICATE)) {
    central_->setNotify(peripheral, command->second);
  }
  auto maxWriteLength = central_->maximumWriteLength(peripheral);
  out_.ok(takeConnectRequest(), {{"maxWriteLength", maxWriteLength}});
}

}  // namespace notebook
