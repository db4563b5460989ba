/*
 * Drives the bridge with text commands against a fake central and compares the exact output lines
 * and central calls while Bluetooth is undecided, usable or unusable. Commands go in through
 * send(). lines() hands over what was written since it was last asked, so each expectation covers
 * only the steps just before it. Time and adapter changes move by hand: advance() moves the clock,
 * and a setState() is followed by run() before its event is expected.
 */
#include "notebook-bridge/testing/bridge_test_fixture.h"

namespace notebook {
namespace {

class BridgeStateTest : public BridgeTest {
 protected:
  // Starts undecided, so commands that need Bluetooth have to wait; a test that needs power sets
  // another state itself.
  void SetUp() override { central.setStateNow(AdapterState::unknown); }
};

TEST_F(BridgeStateTest, UnknownCommandsAreAnsweredWithTheirOwnName) {
  send("1", "ping");
  // Names match by exact case, so this is not the state command.
  send("2", "State");
  send("", "");
  EXPECT_EQ(lines(),
            (Lines{error("1", "unknownCommand", "ping"), error("2", "unknownCommand", "State"),
                   error("", "unknownCommand", "")}));
}

TEST_F(BridgeStateTest, OnlyStateFindAndConnectCreateTheCentral) {
  send("w", "write", {{"hex", "00"}});
  send("r", "readIdentity");
  send("d", "disconnect");
  EXPECT_EQ(centralsMade, 0);
  EXPECT_EQ(lines(), (Lines{error("w", "notConnected", "no notebook is connected"),
                            error("r", "notConnected", "no notebook is connected"), reply("d")}));
  // The second state command must share the central made by the first, so the count stays at 1.
  send("s", "state");
  send("s2", "state");
  EXPECT_EQ(centralsMade, 1);
}

TEST_F(BridgeStateTest, TheStateEventComesBeforeTheRepliesItReleases) {
  send("s", "state");
  send("f", "find", {{"timeoutMs", 5000}});
  EXPECT_EQ(lines(), Lines{});
  central.setState(AdapterState::resetting);
  run();
  // Resetting is reported but settles nothing: both commands are still waiting.
  EXPECT_EQ(lines(), Lines{R"({"event":"state","state":"resetting"})"});
  central.setState(AdapterState::poweredOn);
  run();
  EXPECT_EQ(lines(), (Lines{R"({"event":"state","state":"poweredOn"})",
                            reply("s", R"({"state":"poweredOn"})")}));
  // The waiting find got to the central only after power came, and asks for connected notebooks
  // before it scans.
  EXPECT_EQ(calls(), (std::vector<std::string>{"retrieveConnected FFE0", "scan"}));
  // Settled now: answered at once, with no event.
  send("s2", "state");
  EXPECT_EQ(lines(), Lines{reply("s2", R"({"state":"poweredOn"})")});
}

TEST_F(BridgeStateTest, UnsettledWaitersAreDrainedAfterThirtySeconds) {
  send("s", "state");
  send("f", "find");
  advance(seconds(20));
  send("c", "connect", {{"peripheralId", peripheralId(1).text()}});
  // 20 s + 9.999 s = 29.999 s, one millisecond short of the first command's limit.
  advance(milliseconds(9999));
  EXPECT_EQ(lines(), Lines{});
  // The first task answers everyone waiting, the one that came 20 s later too.
  advance(milliseconds(1));
  const std::string pending = "Bluetooth permission has not been answered";
  EXPECT_EQ(lines(),
            (Lines{reply("s", R"({"state":"unknown"})"), error("f", "permissionPending", pending),
                   error("c", "permissionPending", pending)}));
  // The connect's own thirty seconds would end within this span; it must not be answered twice.
  advance(seconds(30));
  EXPECT_EQ(lines(), Lines{});
  EXPECT_EQ(calls(), std::vector<std::string>{});
}

TEST_F(BridgeStateTest, ThePowerGateNamesWhyBluetoothCannotBeUsed) {
  struct Case {
    // A plain int, so the table can hold 9: it is named unknown, yet answered at once instead of
    // waiting as AdapterState::unknown does.
    int state;
    std::string name, code, message;
  };
  for (const Case& c : std::vector<Case>{
           {2, "unsupported", "unsupported", "This computer has no Bluetooth LE"},
           {3, "unauthorized", "unauthorized", "Bluetooth permission is not granted"},
           {4, "poweredOff", "bluetoothOff", "Bluetooth is off"},
           {9, "unknown", "bluetoothOff", "Bluetooth is off"},
       }) {
    nexil::ManualQueue caseQueue;
    nexil::RecordingChannel caseOut;
    FakeCentral* caseCentral = nullptr;
    NotebookBridge caseBridge(caseQueue, caseOut, [&](CentralDelegate& delegate) {
      auto made = std::make_unique<FakeCentral>(caseQueue, static_cast<AdapterState>(c.state));
      made->attach(delegate);
      // The bridge takes ownership, so this pointer holds only while caseBridge lives.
      caseCentral = made.get();
      return made;
    });
    caseBridge.handle("f", "find", {});
    caseBridge.handle("c", "connect", {{"peripheralId", peripheralId(1).text()}});
    caseBridge.handle("s", "state", {});
    EXPECT_EQ(caseOut.take(), (Lines{error("f", c.code, c.message), error("c", c.code, c.message),
                                     reply("s", R"({"state":")" + c.name + R"("})")}));
    EXPECT_EQ(caseCentral->takeCalls(), std::vector<std::string>{}) << "nothing scanned";
  }
}

TEST_F(BridgeStateTest, AStateChangeTouchesNothingElse) {
  central.setStateNow(AdapterState::poweredOn);
  connectTo(notebookPeripheral(1));
  central.setState(AdapterState::poweredOff);
  run();
  // Only the event: the connected notebook is not reported as disconnected.
  EXPECT_EQ(lines(), Lines{R"({"event":"state","state":"poweredOff"})"});
  EXPECT_EQ(calls(), std::vector<std::string>{});
  send("f", "find");
  EXPECT_EQ(lines(), Lines{error("f", "bluetoothOff", "Bluetooth is off")});
}

}  // namespace
}  // namespace notebook
