/*
 * Checks readIdentity from the three reads to the single reply, whose missing or undecodable
 * values must appear as null. Tests alter the characteristics of the fake notebook to choose what
 * a read returns, whether it fails or whether it reports at all. Most of the expected lines are
 * built by identity(), which adds the name and id to the values under test. Advancing three
 * seconds either brings the answer of an incomplete read or shows that a finished one is not
 * answered twice.
 */
#include "notebook-bridge/testing/bridge_test_fixture.h"

namespace notebook {
namespace {

class IdentityTest : public BridgeTest {
 protected:
  FakePeripheral p = notebookPeripheral(0x1D);

  // Returns a reference into the given peripheral, so tests can change the characteristic in
  // place. Pass the central's own entry to affect a notebook that is already connected.
  FakeCharacteristic& chr(FakePeripheral& peripheral, const Uuid& uuid) {
    for (auto& s : peripheral.services) {
      for (auto& c : s.characteristics) {
        if (c.uuid == uuid) return c;
      }
    }
    throw std::out_of_range("no such characteristic");
  }
  // The reply's exact text, built from the values' JSON.
  std::string identity(const std::string& id, const std::string& values,
                       const std::string& name = "Huion Note X10") {
    Json result = Json::parse("{" + values + "}");
    result["name"] = name;
    result["peripheralId"] = p.id.text();
    return reply(id, nexil::toLineText(result));
  }
};

TEST_F(IdentityTest, ReadsAllThreeValues) {
  connectTo(p);
  send("r", "readIdentity");
  EXPECT_EQ(lines(),
            Lines{identity(
                "r", R"("battery":100,"manufacturer":"Huion","systemId":"01020304050607ab")")});
  EXPECT_EQ(calls(),
            (std::vector<std::string>{"read 180A/2A23", "read 180A/2A29", "read 180F/2A19"}));
  advance(seconds(3));
  EXPECT_EQ(lines(), Lines{});
}

TEST_F(IdentityTest, ANotebookWithoutTheStandardServicesAnswersAtOnceWithNulls) {
  // Keeps only FFE0, so none of the three characteristics is found and no read is issued. With the
  // name cleared as well, the reply falls back to "Huion Note".
  p.services.resize(1);
  p.name.reset();
  connectTo(p);
  send("r", "readIdentity");
  EXPECT_EQ(lines(), Lines{identity("r", R"("battery":null,"manufacturer":null,"systemId":null)",
                                    "Huion Note")});
  EXPECT_EQ(calls(), std::vector<std::string>{});
}

TEST_F(IdentityTest, ValuesAreDecodedOrNull) {
  connectTo(p);
  struct Case {
    std::optional<Bytes> battery, manufacturer, systemId;
    ErrorText batteryError;
    std::string expected;
  };
  // Empty bytes give an empty string for the two text fields, but null for the battery, which
  // needs a first byte; {7, 9} gives 7. 0xC3 0xA9 is the UTF-8 form of é, while 0xFF can never
  // occur in UTF-8 and makes the manufacturer null. In the last case the read error outweighs the
  // value 5.
  for (const Case& c : std::vector<Case>{
           {Bytes{0xFF}, Bytes{}, Bytes{}, {}, R"("battery":255,"manufacturer":"","systemId":"")"},
           {Bytes{7, 9},
            Bytes{0xC3, 0xA9},
            Bytes{0},
            {},
            R"("battery":7,"manufacturer":"é","systemId":"00")"},
           {Bytes{},
            Bytes{0xFF, 'x'},
            std::nullopt,
            {},
            R"("battery":null,"manufacturer":null,"systemId":null)"},
           {Bytes{5}, Bytes{'a', '/', 'b'}, Bytes{1}, "Read not permitted",
            R"("battery":null,"manufacturer":"a/b","systemId":"01")"},
       }) {
    auto& q = central.peripheral(p.id);
    chr(q, CHR_BATTERY).value = c.battery;
    chr(q, CHR_BATTERY).readError = c.batteryError;
    chr(q, CHR_MANUFACTURER).value = c.manufacturer;
    chr(q, CHR_SYSTEM_ID).value = c.systemId;
    send("r", "readIdentity");
    EXPECT_EQ(lines(), Lines{identity("r", c.expected)});
  }
}

TEST_F(IdentityTest, ReadsThatNeverReportEndAfterThreeSecondsWithWhatArrived) {
  connectTo(p);
  chr(central.peripheral(p.id), CHR_MANUFACTURER).answersRead = false;
  chr(central.peripheral(p.id), CHR_BATTERY).answersRead = false;
  send("r", "readIdentity");
  // Losing the connection does not end the read. It still answers at 2999 + 1 = 3000 ms with the
  // system id that had arrived, while a new request is refused.
  central.dropConnection(p.id);
  run();
  EXPECT_EQ(lines(), Lines{R"({"event":"disconnected"})"});
  advance(milliseconds(2999));
  EXPECT_EQ(lines(), Lines{});
  advance(milliseconds(1));
  EXPECT_EQ(
      lines(),
      Lines{identity("r", R"("battery":null,"manufacturer":null,"systemId":"01020304050607ab")")});
  send("r2", "readIdentity");
  EXPECT_EQ(lines(), Lines{error("r2", "notConnected", "no notebook is connected")});
}

TEST_F(IdentityTest, ANewerReadSupersedesTheOlder) {
  connectTo(p);
  // One task for both, so r2 replaces r1 before any value has been delivered. Values left over
  // once r2 is complete reach forwardValue, which writes nothing for these uuids.
  queue.post([this] {
    bridge.handle("r1", "readIdentity", {});
    bridge.handle("r2", "readIdentity", {});
  });
  run();
  EXPECT_EQ(
      lines(),
      (Lines{error("r1", "superseded", "a newer readIdentity replaced this one"),
             identity("r2",
                      R"("battery":100,"manufacturer":"Huion","systemId":"01020304050607ab")")}));
  advance(seconds(3));
  EXPECT_EQ(lines(), Lines{});
}

TEST_F(IdentityTest, ReadIdentityNeedsAConnectedNotebook) {
  send("r0", "readIdentity");
  // The connect stays unanswered, so c has no line below. A notebook that is still connecting is
  // refused in the same way as none at all.
  p.onConnect = ConnectBehaviour::neverAnswers;
  central.add(p);
  send("c", "connect", {{"peripheralId", p.id.text()}});
  send("r1", "readIdentity");  // still connecting
  EXPECT_EQ(lines(), (Lines{error("r0", "notConnected", "no notebook is connected"),
                            error("r1", "notConnected", "no notebook is connected")}));
}

}  // namespace
}  // namespace notebook
