/*
 * Follows a connect through service and characteristic discovery to its single answer, either the
 * maximum write length or a notHuion refusal. Tests shape the fake notebook first, by removing,
 * duplicating or altering services and characteristics, and then connect to it. A refusal ends the
 * request but not the connection, which is why some tests also look at the peripheral's state.
 */
#include "notebook-bridge/testing/bridge_test_fixture.h"

namespace notebook {
namespace {

using Calls = std::vector<std::string>;

class DiscoveryTest : public BridgeTest {
 protected:
  FakePeripheral p = notebookPeripheral(0xC);
  void connectWith(const FakePeripheral& peripheral) {
    central.add(peripheral);
    send("c", "connect", {{"peripheralId", peripheral.id.text()}});
  }
};

TEST_F(DiscoveryTest, AnswersOnlyAfterTheLastServiceHasReported) {
  central.add(p);
  // Posted rather than sent, so that the loop below can run the queue one task at a time and see
  // which task writes the answer.
  queue.post([this] { bridge.handle("c", "connect", {{"peripheralId", p.id.text()}}); });
  int tasks = 0;
  while (queue.runOne()) {
    ++tasks;
    auto written = lines();
    if (!written.empty()) {
      EXPECT_EQ(written, Lines{reply("c", R"({"maxWriteLength":182})")});
      break;
    }
  }
  // connect, connected, services, then three characteristics callbacks.
  EXPECT_EQ(tasks, 6);
}

TEST_F(DiscoveryTest, ADeviceWithoutTheHuionServiceIsRefusedButStaysConnected) {
  // Removes FFE0, the Huion service. The expected calls stop at discoverServices, so no
  // characteristics are asked for.
  p.services.erase(p.services.begin());
  connectWith(p);
  EXPECT_EQ(lines(), Lines{error("c", "notHuion", "this device has no Huion service")});
  EXPECT_EQ(central.peripheral(p.id).state, PeripheralState::connected);
  EXPECT_EQ(calls(), (Calls{"connect 0C", "discoverServices 0C FFE0 180A 180F"}));
}

TEST_F(DiscoveryTest, AServicesErrorIsTheRefusalsMessage) {
  p.servicesError = "Operation failed with ATT error: 0x0e";
  connectWith(p);
  EXPECT_EQ(lines(), Lines{error("c", "notHuion", "Operation failed with ATT error: 0x0e")});
}

TEST_F(DiscoveryTest, BothDataCharacteristicsMustExist) {
  // Gives each round its own notebook, 0xD0 and then 0xD1, because the refused one stays
  // connected. Connecting to the next drops it without an event, so only the new error is
  // expected.
  uint8_t next = 0xD0;
  for (const Uuid& missing : {CHR_DATA, CHR_COMMAND}) {
    auto q = notebookPeripheral(next++);
    std::erase_if(q.services[0].characteristics,
                  [&](const FakeCharacteristic& c) { return c.uuid == missing; });
    connectWith(q);
    EXPECT_EQ(lines(),
              Lines{error("c", "notHuion", "the notebook's data characteristics are missing")});
    EXPECT_EQ(central.peripheral(q.id).state, PeripheralState::connected);
  }
}

TEST_F(DiscoveryTest, TheCommandCharacteristicIsSubscribedOnlyWhenItCanNotify) {
  struct Case {
    uint8_t properties;
    Calls notified;
  };
  // The first two values contain neither the notify nor the indicate bit, so only FFE1 is
  // subscribed. Either bit alone is enough to add FFE2, after FFE1.
  for (const Case& c : std::vector<Case>{
           {0x04, {"notify FFE0/FFE1"}},
           {0x0C, {"notify FFE0/FFE1"}},
           {property::NOTIFY, {"notify FFE0/FFE1", "notify FFE0/FFE2"}},
           {property::INDICATE, {"notify FFE0/FFE1", "notify FFE0/FFE2"}},
       }) {
    auto q = notebookPeripheral(0xE);
    q.services[0].characteristics[1].properties = c.properties;
    connectWith(q);
    lines();
    auto made = calls();
    // Keeps only the notify calls, as the connect and discovery calls are not under test here.
    std::erase_if(made, [](const std::string& call) { return call.rfind("notify", 0) != 0; });
    EXPECT_EQ(made, c.notified) << int(c.properties);
    // Ends the connection, so that the next round, which uses the same id, connects afresh with
    // its own properties.
    send("d", "disconnect");
  }
}

TEST_F(DiscoveryTest, TheLaterOfTwoCharacteristicsWithOneUuidWins) {
  // 180F reports after FFE0, so its FFE2 replaces the first one in the map keyed by uuid, and the
  // write below goes to 180F.
  p.services[2].characteristics.push_back(
      fakeCharacteristic(CHR_COMMAND, 0x04));  // FFE2 in 180F too
  connectWith(p);
  lines();
  calls();
  send("w", "write", {{"hex", "aa"}});
  EXPECT_EQ(calls(), Calls{"write 180F/FFE2 aa"});
}

TEST_F(DiscoveryTest, CallbacksForANotebookNoLongerCurrentChangeNothing) {
  auto other = notebookPeripheral(0xF);
  central.add(p);
  central.add(other);
  // Both connects are handled in one task, so the second replaces the first before any callback
  // for it can run. Discovery must then never start for 0C.
  queue.post([this, other] {
    bridge.handle("c1", "connect", {{"peripheralId", p.id.text()}});
    bridge.handle("c2", "connect", {{"peripheralId", other.id.text()}});
  });
  run();
  EXPECT_EQ(lines(), (Lines{error("c1", "superseded", "a newer connect replaced this one"),
                            reply("c2", R"({"maxWriteLength":182})")}));
  auto made = calls();
  EXPECT_EQ(std::count(made.begin(), made.end(), "discoverServices 0C FFE0 180A 180F"), 0);
}

}  // namespace
}  // namespace notebook
