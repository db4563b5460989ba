// Drives a NotebookBridge through a fake central and a manual queue, and reads back
// the exact lines it writes.
#pragma once

#include <gtest/gtest.h>

#include "dispatch/testing/manual_queue.h"
#include "notebook-bridge/notebook_bridge.h"
#include "notebook-bridge/notebook_constants.h"
#include "notebook-bridge/testing/fake_central.h"
#include "protocol/testing/recording_channel.h"

namespace notebook {

using Lines = std::vector<std::string>;
using std::chrono::milliseconds;
using std::chrono::seconds;

inline PeripheralId peripheralId(uint8_t last) {
  PeripheralId id = *Uuid::parse("1B2C3D4E-5F60-4172-8394-A5B6C7D8E900");
  id.bytes[15] = last;
  return id;
}

// A notebook with all three services, as the bridge expects to find it.
inline FakePeripheral notebookPeripheral(uint8_t last, const std::string& name = "Huion Note X10") {
  FakePeripheral p;
  p.id = peripheralId(last);
  p.name = name;
  p.advertisedName = name;
  p.services = {
      {HUION_SERVICE,
       {fakeCharacteristic(CHR_DATA, property::NOTIFY), fakeCharacteristic(CHR_COMMAND, 0x04)}},
      {DEVICE_INFO_SERVICE,
       {fakeCharacteristic(CHR_SYSTEM_ID, 0x02, Bytes{1, 2, 3, 4, 5, 6, 7, 0xAB}),
        fakeCharacteristic(CHR_MANUFACTURER, 0x02, Bytes{'H', 'u', 'i', 'o', 'n'})}},
      {BATTERY_SERVICE, {fakeCharacteristic(CHR_BATTERY, 0x12, Bytes{0x64})}},
  };
  return p;
}

class BridgeTest : public ::testing::Test {
 protected:
  nexil::ManualQueue queue;
  nexil::RecordingChannel out;
  std::unique_ptr<FakeCentral> unattached =
      std::make_unique<FakeCentral>(queue, AdapterState::poweredOn);
  FakeCentral& central = *unattached;
  int centralsMade = 0;
  NotebookBridge bridge{queue, out, [this](CentralDelegate& delegate) {
                          ++centralsMade;
                          unattached->attach(delegate);
                          return std::move(unattached);
                        }};

  // Sends one request and runs everything it sets off, short of time-outs.
  void send(const std::string& id, const std::string& cmd, const Json& params = Json::object()) {
    queue.post([=, this] { bridge.handle(id, cmd, params); });
    queue.runReady();
  }
  void run() { queue.runReady(); }
  void advance(milliseconds by) { queue.advance(by); }
  Lines lines() { return out.take(); }
  std::vector<std::string> calls() { return central.takeCalls(); }

  static std::string reply(const std::string& id, const std::string& result = "{}") {
    return R"({"id":")" + id + R"(","ok":true,"result":)" + result + "}";
  }
  static std::string error(const std::string& id, const std::string& code,
                           const std::string& message) {
    return R"({"error":{"code":")" + code + R"(","message":")" + message + R"("},"id":")" + id +
           R"(","ok":false})";
  }

  // Connects to a scripted notebook and clears what that wrote and called.
  void connectTo(const FakePeripheral& p) {
    central.add(p);
    send("c", "connect", {{"peripheralId", p.id.text()}});
    ASSERT_EQ(lines(), Lines{reply("c", R"({"maxWriteLength":182})")});
    calls();
  }
};

}  // namespace notebook
