/*
 * Sends connect and disconnect requests to the bridge over a fake central and compares the exact
 * reply and event lines, and often the recorded platform calls too. Requests go in through send
 * or, where two must land in one task, through a posted call to bridge.handle. The fake's
 * callbacks then run from the queue, and advance moves the clock to the time-outs and polls.
 * Reading lines() or calls() also empties it, so a check covers what happened since the previous
 * read.
 */
#include "notebook-bridge/testing/bridge_test_fixture.h"

namespace notebook {
namespace {

using Calls = std::vector<std::string>;

const std::string CONNECTED = R"({"maxWriteLength":182})";
const std::string DISCONNECTED_EVENT = R"({"event":"disconnected"})";

class ConnectionTest : public BridgeTest {
 protected:
  FakePeripheral a = notebookPeripheral(0xA);
  FakePeripheral b = notebookPeripheral(0xB);

  void SetUp() override {
    central.add(a);
    central.add(b);
  }
  void connect(const std::string& id, const FakePeripheral& p) {
    send(id, "connect", {{"peripheralId", p.id.text()}});
  }
  // Asks the central by id, so the argument only names the notebook and its own state field is not
  // read.
  PeripheralState stateOf(const FakePeripheral& p) { return central.peripheral(p.id).state; }
};

TEST_F(ConnectionTest, ConnectsAndAnswersOnceTheNotebookIsKnown) {
  send("c", "connect", {{"peripheralId", "1b2c3d4e-5f60-4172-8394-a5b6c7d8e90a"}});  // lower case
  EXPECT_EQ(lines(), Lines{reply("c", CONNECTED)});
  // One service discovery is followed by one characteristics discovery per service. Only FFE1 is
  // subscribed, because the fixture's FFE2 offers neither notify nor indicate.
  EXPECT_EQ(calls(), (Calls{"connect 0A", "discoverServices 0A FFE0 180A 180F",
                            "discoverCharacteristics FFE0", "discoverCharacteristics 180A",
                            "discoverCharacteristics 180F", "notify FFE0/FFE1"}));
  advance(seconds(15));  // the time-out was cancelled
  EXPECT_EQ(lines(), Lines{});
}

// c1 stays pending through four refused requests. A missing, non-string or malformed id gives
// badRequest and a well-formed unknown id gives notFound, and none of them may end c1.
TEST_F(ConnectionTest, RefusalsComeInOrderAndLeaveAPendingConnectAlone) {
  central.peripheral(a.id).onConnect = ConnectBehaviour::neverAnswers;
  connect("c1", a);
  const std::string required = "peripheralId is required";
  send("bad1", "connect");
  send("bad2", "connect", {{"peripheralId", 7}});
  send("bad3", "connect", {{"peripheralId", "not-a-uuid"}});
  send("gone", "connect", {{"peripheralId", peripheralId(0x77).text()}});
  EXPECT_EQ(lines(),
            (Lines{error("bad1", "badRequest", required), error("bad2", "badRequest", required),
                   error("bad3", "badRequest", required),
                   error("gone", "notFound", "that notebook is no longer in reach")}));
  // Superseding only once the newer connect has found its notebook.
  connect("c2", b);
  EXPECT_EQ(lines(), (Lines{error("c1", "superseded", "a newer connect replaced this one"),
                            reply("c2", CONNECTED)}));
  // Runs past the connect time-out: c1 was already answered when it was superseded, so no second
  // answer may follow.
  advance(seconds(15));
  EXPECT_EQ(lines(), Lines{});
}

// connectTo leaves lines and calls empty, so the first recorded call being discoverServices shows
// that no platform connect was issued. The write at the end shows that the command characteristic
// is usable after the second discovery.
TEST_F(ConnectionTest, ReconnectingToTheCurrentNotebookKeepsItAndDiscoversAgain) {
  connectTo(a);
  connect("again", a);
  EXPECT_EQ(lines(), Lines{reply("again", CONNECTED)});
  auto made = calls();
  EXPECT_EQ(made.front(), "discoverServices 0A FFE0 180A 180F");
  EXPECT_EQ(std::count(made.begin(), made.end(), "cancel 0A"), 0);
  send("w", "write", {{"hex", "01"}});
  EXPECT_EQ(lines(), Lines{reply("w")});
}

TEST_F(ConnectionTest, ConnectingToAnotherNotebookDropsTheOldOneSilently) {
  connectTo(a);
  connect("c2", b);
  EXPECT_EQ(lines(), Lines{reply("c2", CONNECTED)});
  // The old notebook is cancelled before the platform is asked for the new one.
  EXPECT_EQ(calls().front(), "cancel 0A");
  EXPECT_EQ(stateOf(a), PeripheralState::disconnected);  // its callback brought no event
}

TEST_F(ConnectionTest, WaitsForADisconnectingNotebookBeforeConnecting) {
  // Keeps the notebook in the disconnecting state after the cancel, until finishDisconnect or a
  // direct change of state ends it.
  a.windsDownAtOnce = false;
  connectTo(a);
  send("d", "disconnect");
  connect("c", a);
  EXPECT_EQ(calls(), Calls{"cancel 0A"});
  // Two poll rounds of 250 ms find the notebook still disconnecting, so neither may issue the
  // connect.
  advance(milliseconds(250));
  advance(milliseconds(250));
  EXPECT_EQ(calls(), Calls{});
  EXPECT_EQ(lines(), Lines{});

  // The disconnected callback answers the disconnect and issues the connect,
  // with no "disconnected" event.
  central.finishDisconnect(a.id);
  run();
  EXPECT_EQ(lines(), (Lines{reply("d"), reply("c", CONNECTED)}));
  EXPECT_EQ(calls().front(), "connect 0A");
}

TEST_F(ConnectionTest, ADisconnectingNotebookIsAlsoPickedUpByThePoll) {
  a.windsDownAtOnce = false;
  connectTo(a);
  send("d", "disconnect");
  connect("c", a);
  // With no callback, only the poll can notice this change. Nothing happens at 249 ms, and at 250
  // ms the connect goes ahead and is answered.
  central.peripheral(a.id).state = PeripheralState::disconnected;  // no callback at all
  advance(milliseconds(249));
  EXPECT_EQ(lines(), Lines{});
  advance(milliseconds(1));
  EXPECT_EQ(lines(), Lines{reply("c", CONNECTED)});
  // The disconnect was asked at 0 and its own answer is due at 5000 ms. The clock stands at 250
  // ms, so this step ends at 5250 ms and passes it.
  advance(seconds(5));
  EXPECT_EQ(lines(), Lines{reply("d")});  // the disconnect's safety answer
}

TEST_F(ConnectionTest, AConnectThatNeverCompletesTimesOutAndIsCancelled) {
  central.peripheral(a.id).onConnect = ConnectBehaviour::neverAnswers;
  connect("c", a);
  // Drops the recorded connect, so that the last check sees the cancel alone.
  calls();
  advance(milliseconds(14999));
  EXPECT_EQ(lines(), Lines{});
  // 14999 + 1 reaches the limit of 15000 ms exactly, which pins the time-out to the millisecond.
  advance(milliseconds(1));
  EXPECT_EQ(lines(), Lines{error("c", "timeout", "the notebook did not finish connecting")});
  EXPECT_EQ(calls(), Calls{"cancel 0A"});
}

TEST_F(ConnectionTest, PlatformFailuresBecomeConnectFailed) {
  struct Case {
    ConnectBehaviour behaviour;
    ErrorText error;
    std::string message;
    // True where the attempt ends by a dropped connection: the disconnected event then follows the
    // error. An attempt that the platform reports as failed gives the error alone.
    bool event;
  };
  // Each kind of failure is tried with and without a platform error text. The text becomes the
  // message when present; otherwise a fixed message is used, and it differs between the two kinds.
  for (const Case& c : std::vector<Case>{
           {ConnectBehaviour::fails, "le-connection-abort-by-local", "le-connection-abort-by-local",
            false},
           {ConnectBehaviour::fails, std::nullopt, "could not connect", false},
           {ConnectBehaviour::neverAnswers, "le-connection-timeout", "le-connection-timeout", true},
           {ConnectBehaviour::neverAnswers, std::nullopt, "disconnected while connecting", true},
       }) {
    auto& p = central.peripheral(a.id);
    p.onConnect = c.behaviour;
    p.connectError = c.error;
    connect("c", a);
    // A connect that never answers stays pending, so the drop is what ends it.
    if (c.behaviour == ConnectBehaviour::neverAnswers) {
      central.dropConnection(a.id, c.error);
      run();
    }
    Lines expected{error("c", "connectFailed", c.message)};
    if (c.event) expected.push_back(DISCONNECTED_EVENT);
    EXPECT_EQ(lines(), expected) << c.message;
    // Past the connect time-out a second answer would appear here if the failure had left the
    // request or its timer behind.
    advance(seconds(15));
    EXPECT_EQ(lines(), Lines{});
  }
}

TEST_F(ConnectionTest, DisconnectAnswersWhenTheConnectionEnds) {
  send("d0", "disconnect");  // nothing connected
  EXPECT_EQ(lines(), Lines{reply("d0")});
  connectTo(a);
  send("d1", "disconnect");
  EXPECT_EQ(lines(), (Lines{reply("d1"), DISCONNECTED_EVENT}));
  send("d2", "disconnect");  // already disconnected
  EXPECT_EQ(lines(), Lines{reply("d2")});
  // Steps over the five-second safety answer, which must not repeat a reply that has already been
  // given.
  advance(seconds(5));
  EXPECT_EQ(lines(), Lines{});
}

TEST_F(ConnectionTest, DisconnectsWithoutACallbackAreAnsweredAfterFiveSeconds) {
  a.windsDownAtOnce = false;
  connectTo(a);
  send("d1", "disconnect");
  EXPECT_EQ(stateOf(a), PeripheralState::disconnecting);
  send("d2", "disconnect");  // disconnecting: at once
  EXPECT_EQ(lines(), Lines{reply("d2")});
  // d1 waits for a callback that never comes, so it is answered at 4999 + 1 = 5000 ms, well after
  // the later d2.
  advance(milliseconds(4999));
  EXPECT_EQ(lines(), Lines{});
  advance(milliseconds(1));
  EXPECT_EQ(lines(), Lines{reply("d1")});
}

TEST_F(ConnectionTest, TwoDisconnectsAreAnsweredInOrderByOneCallback) {
  a.windsDownAtOnce = false;
  connectTo(a);
  // Both requests are handled in one queue task, so no callback can run between them.
  queue.post([this] {
    bridge.handle("d1", "disconnect", {});
    // Put back to connected, so that d2 has to wait as d1 does. In the disconnecting state it
    // would be answered at once.
    central.peripheral(a.id).state = PeripheralState::connected;  // not yet winding down
    bridge.handle("d2", "disconnect", {});
  });
  run();
  central.finishDisconnect(a.id);
  run();
  EXPECT_EQ(lines(), (Lines{reply("d1"), reply("d2"), DISCONNECTED_EVENT}));
  advance(seconds(5));
  EXPECT_EQ(lines(), Lines{});
}

TEST_F(ConnectionTest, DisconnectDuringAnIssuedConnect) {
  // Still connecting: the platform reports a failed attempt.
  central.peripheral(a.id).onConnect = ConnectBehaviour::neverAnswers;
  connect("c", a);
  send("d", "disconnect");
  EXPECT_EQ(lines(), (Lines{reply("d"), error("c", "connectFailed", "could not connect")}));

  // Connected, still discovering: the platform reports a disconnection.
  auto& p = central.peripheral(b.id);
  // Without characteristics in FFE0 the connect c2 is refused, but the notebook stays connected.
  // The connect c3 can then start directly at discovery.
  p.services[0].characteristics.clear();
  connect("c2", b);
  lines();
  // One task for both, so the disconnect arrives before any discovery callback can answer c3.
  queue.post([this] {
    bridge.handle("c3", "connect", {{"peripheralId", b.id.text()}});
    bridge.handle("d2", "disconnect", {});
  });
  run();
  EXPECT_EQ(lines(),
            (Lines{reply("d2"), error("c3", "connectFailed", "disconnected while connecting"),
                   DISCONNECTED_EVENT}));
}

TEST_F(ConnectionTest, ALostConnectionEndsWithTheEventAndLeavesNothingWritable) {
  connectTo(a);
  central.dropConnection(a.id);
  run();
  EXPECT_EQ(lines(), Lines{DISCONNECTED_EVENT});
  send("w", "write", {{"hex", "01"}});
  send("r", "readIdentity");
  EXPECT_EQ(lines(), (Lines{error("w", "notConnected", "no notebook is connected"),
                            error("r", "notConnected", "no notebook is connected")}));
}

}  // namespace
}  // namespace notebook
