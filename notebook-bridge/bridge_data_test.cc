/*
 * Covers the two directions of the data path: hex from a write request reaching the command
 * characteristic, and notified values coming back as event lines. Writes are checked by the reply
 * together with the recorded platform call, so a refused write must also leave no call behind.
 * Notifications are injected through the fake central and delivered by run, and the complete event
 * text is compared, including key order.
 */
#include "notebook-bridge/testing/bridge_test_fixture.h"

namespace notebook {
namespace {

using Calls = std::vector<std::string>;
const std::string BAD_HEX = "hex must be 1\u201364 bytes";

class DataTest : public BridgeTest {
 protected:
  FakePeripheral p = notebookPeripheral(0x2E);
};

TEST_F(DataTest, WriteChecksTheConnectionBeforeTheBytes) {
  send("w", "write");
  EXPECT_EQ(lines(), Lines{error("w", "notConnected", "no notebook is connected")});
}

TEST_F(DataTest, WriteTakesOneToSixtyFourBytesOfHex) {
  connectTo(p);
  struct Case {
    Json hex;  // null here means "key absent"
    std::optional<std::string> written;
  };
  // 128 digits make 64 bytes, the largest write allowed, and 130 digits make 65 and are refused.
  // Odd length, a 0x prefix and a non-string value are refused like an absent key. Digits of
  // either case are accepted, and the recorded call shows them in lower case.
  for (const Case& c : std::vector<Case>{
           {"0A", "0a"},
           {"0a", "0a"},
           {std::string(128, 'F'), std::string(128, 'f')},
           {std::string(130, 'f'), std::nullopt},
           {"", std::nullopt},
           {"abc", std::nullopt},
           {"0g", std::nullopt},
           {"0x0a", std::nullopt},
           {10, std::nullopt},
           {nullptr, std::nullopt},
       }) {
    Json params = Json::object();
    if (!c.hex.is_null()) params["hex"] = c.hex;
    send("w", "write", params);
    if (c.written) {
      EXPECT_EQ(lines(), Lines{reply("w")});
      EXPECT_EQ(calls(), Calls{"write FFE0/FFE2 " + *c.written});
    } else {
      EXPECT_EQ(lines(), Lines{error("w", "badRequest", BAD_HEX)}) << c.hex;
      EXPECT_EQ(calls(), Calls{});
    }
  }
}

TEST_F(DataTest, NotificationsBecomeValueEventsInOrder) {
  // The copy goes into service 180F. Events are named by characteristic uuid alone, so one
  // notification must still give one event.
  p.services[2].characteristics.push_back(
      fakeCharacteristic(CHR_DATA, property::NOTIFY));  // FFE1 twice
  connectTo(p);
  central.notify(p.id, CHR_DATA, {0x01, 0x02, 0xFF});
  central.notify(p.id, CHR_COMMAND, {0xAB});
  // An empty value is still an event, with empty hex, unlike a value that comes with an error.
  central.notify(p.id, CHR_DATA, {});
  central.notify(p.id, CHR_DATA, {0x01}, "Unlikely Error");  // dropped
  central.notify(p.id, CHR_BATTERY, {0x50});                 // not a data characteristic
  central.notify(p.id, CHR_DATA, {0x01, 0x02, 0xFF});        // repeats are not merged
  run();
  EXPECT_EQ(lines(), (Lines{R"({"characteristic":"ffe1","event":"value","hex":"0102ff"})",
                            R"({"characteristic":"ffe2","event":"value","hex":"ab"})",
                            R"({"characteristic":"ffe1","event":"value","hex":""})",
                            R"({"characteristic":"ffe1","event":"value","hex":"0102ff"})"}));
}

TEST_F(DataTest, ANotificationDuringAnIdentityReadIsForwardedAtOnce) {
  connectTo(p);
  // Silences the reads on the central's own entry, so the identity request stays pending while
  // notifications arrive.
  for (auto& s : central.peripheral(p.id).services) {
    for (auto& c : s.characteristics) c.answersRead = false;
  }
  send("r", "readIdentity");
  central.notify(p.id, CHR_DATA, {0x42});
  run();
  EXPECT_EQ(lines(), Lines{R"({"characteristic":"ffe1","event":"value","hex":"42"})"});
  // The battery notification answers the read, which is waiting for it.
  central.notify(p.id, CHR_BATTERY, {0x10});
  run();
  EXPECT_EQ(lines(), Lines{});
  // The reads that never answered are null when the read gives up.
  advance(seconds(3));
  EXPECT_EQ(lines(),
            Lines{reply("r", R"({"battery":16,"manufacturer":null,"name":"Huion Note X10",)"
                             R"("peripheralId":")" +
                                 p.id.text() + R"(","systemId":null})")});
}

TEST_F(DataTest, ValuesFromANotebookNoLongerCurrentAreDropped) {
  connectTo(p);
  auto other = notebookPeripheral(0x2F);
  // Makes the second notebook current, after which didUpdateValue drops values from the first. The
  // final write shows that the new connection is unaffected.
  connectTo(other);
  central.notify(p.id, CHR_DATA, {0x01});
  run();
  EXPECT_EQ(lines(), Lines{});
  send("w", "write", {{"hex", "01"}});
  EXPECT_EQ(lines(), Lines{reply("w")});
}

}  // namespace
}  // namespace notebook
