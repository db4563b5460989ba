/*
 * Exercises find along its two routes: an immediate answer from the notebooks already connected to
 * the host, and a scan that ends at the first matching advertisement or at the time-out.
 * Advertisements are injected through the fake central and delivered by run, while advance brings
 * the time-outs. The recorded calls tell the routes apart, since only the second one scans.
 * Several tests also check that a finished or replaced find leaves no late answer behind.
 */
#include "notebook-bridge/testing/bridge_test_fixture.h"

namespace notebook {
namespace {

using Calls = std::vector<std::string>;

// The reply line has name before peripheralId, although find lists them the other way round, so
// the expected text is built in that order.
std::string found(const PeripheralId& id, const std::string& name) {
  return R"({"name":")" + name + R"(","peripheralId":")" + id.text() + R"("})";
}

TEST_F(BridgeTest, FindReportsAConnectedNotebookAtOnceWithoutScanning) {
  auto p = notebookPeripheral(1, "Huion Note Cached");
  // Differs from the cached name on purpose: a notebook on the connected list is judged and
  // reported by its cached name.
  p.advertisedName = "Something else";
  p.connectedToHost = true;
  central.add(p);
  auto other = notebookPeripheral(2, "Pen");  // connected, has FFE0, wrong name
  other.connectedToHost = true;
  central.add(other);
  send("f", "find");
  EXPECT_EQ(lines(), Lines{reply("f", found(p.id, "Huion Note Cached"))});
  EXPECT_EQ(calls(), Calls{"retrieveConnected FFE0"});
  // The connected route returns before any time-out is posted.
  EXPECT_EQ(queue.pendingTimers(), 0u);
}

TEST_F(BridgeTest, FindScansForTheFirstAdvertisingNotebook) {
  auto pen = notebookPeripheral(2, "Pen");
  auto note = notebookPeripheral(3, "HUION NOTE x");
  note.knownToPlatform = false;  // later reachable only through what find saw
  central.add(pen);
  central.add(note);
  send("f", "find", {{"timeoutMs", 5000}});
  EXPECT_EQ(calls(), (Calls{"retrieveConnected FFE0", "scan"}));
  // The name does not match, so the scan goes on and nothing is written.
  central.advertise(pen.id);
  run();
  EXPECT_EQ(lines(), Lines{});
  central.advertise(note.id);
  run();
  EXPECT_EQ(lines(), Lines{reply("f", found(note.id, "HUION NOTE x"))});
  EXPECT_EQ(calls(), Calls{"stopScan"});
  // Late advertisements, and the cancelled time-out, change nothing.
  central.advertise(note.id);
  advance(seconds(20));
  EXPECT_EQ(lines(), Lines{});
  send("c", "connect", {{"peripheralId", note.id.text()}});
  EXPECT_EQ(lines(), Lines{reply("c", R"({"maxWriteLength":182})")});
}

TEST_F(BridgeTest, TheAdvertisedNameWinsOverTheCachedOne) {
  struct Case {
    std::optional<std::string> advertised, cached;
    std::optional<std::string> reported;
  };
  // The cached name counts only when nothing is advertised. An advertised "Pen" therefore hides a
  // matching cached name, and the find goes unanswered until its time-out.
  for (const Case& c : std::vector<Case>{
           {"HUION NOTE A", std::nullopt, "HUION NOTE A"},
           {"Huion Note B", "Pen", "Huion Note B"},
           {std::nullopt, "Huion Note C", "Huion Note C"},
           {"Pen", "Huion Note D", std::nullopt},
           {std::nullopt, std::nullopt, std::nullopt},
       }) {
    auto p = notebookPeripheral(4);
    p.advertisedName = c.advertised;
    p.name = c.cached;
    central.add(p);
    send("f", "find");
    central.advertise(p.id);
    run();
    Lines expected;
    if (c.reported) expected.push_back(reply("f", found(p.id, *c.reported)));
    EXPECT_EQ(lines(), expected);
    advance(seconds(15));  // ends a find that matched nothing
    lines();
  }
}

TEST_F(BridgeTest, FindTimeoutHasAFloorAndNoCeiling) {
  struct Case {
    Json timeoutMs;  // null here means "key absent"
    int64_t effectiveMs;
  };
  // 0 and -5 are raised to the floor of 1000 ms, and 1001 is the first value kept above it. A
  // whole number written as 5000.0 is accepted. Strings, fractions, booleans and numbers too large
  // for int64_t count as absent and give the default of 15000 ms.
  for (const Case& c : std::vector<Case>{
           {0, 1000},
           {-5, 1000},
           {1000, 1000},
           {1001, 1001},
           {5000, 5000},
           {Json::parse("5000.0"), 5000},
           {nullptr, 15000},
           {"5000", 15000},
           {2.5, 15000},
           {true, 15000},
           {Json::parse("1e30"), 15000},
           {Json::parse("18446744073709551615"), 15000},
       }) {
    Json params = Json::object();
    if (!c.timeoutMs.is_null()) params["timeoutMs"] = c.timeoutMs;
    send("f", "find", params);
    // Empties the record of the lookup and the scan, so that the last check sees stopScan alone.
    calls();
    advance(milliseconds(c.effectiveMs - 1));
    EXPECT_EQ(lines(), Lines{}) << c.timeoutMs;
    advance(milliseconds(1));
    EXPECT_EQ(lines(), Lines{error("f", "notFound", "no Huion Note answered")}) << c.timeoutMs;
    EXPECT_EQ(calls(), Calls{"stopScan"});
  }
}

TEST_F(BridgeTest, AFindTooLongForTheClockNeitherFiresNorCrashes) {
  // This many milliseconds cannot be added to a later clock reading, or turned into a finer unit,
  // without overflowing 64 bits.
  send("f", "find", {{"timeoutMs", INT64_MAX}});
  advance(seconds(86400LL * 365 * 100));
  EXPECT_EQ(lines(), Lines{});
  // The find is still pending after a hundred years of 365 days, so an advertisement can answer
  // it.
  auto p = notebookPeripheral(5);
  central.add(p);
  central.advertise(p.id);
  run();
  EXPECT_EQ(lines(), Lines{reply("f", found(p.id, "Huion Note X10"))});
}

TEST_F(BridgeTest, ANewerScanningFindSupersedesTheOlder) {
  auto p = notebookPeripheral(6);
  central.add(p);
  send("f1", "find", {{"timeoutMs", 2000}});
  send("f2", "find", {{"timeoutMs", 5000}});
  EXPECT_EQ(lines(), Lines{error("f1", "superseded", "a newer find replaced this one")});
  // The second find asks for a scan again, with no stopScan between the two.
  EXPECT_EQ(calls(), (Calls{"retrieveConnected FFE0", "scan", "retrieveConnected FFE0", "scan"}));
  // Three seconds lie past the first limit of 2000 ms and before the second of 5000 ms.
  advance(seconds(3));  // the first find's time-out was cancelled
  EXPECT_EQ(lines(), Lines{});
  central.advertise(p.id);
  run();
  EXPECT_EQ(lines(), Lines{reply("f2", found(p.id, "Huion Note X10"))});
}

TEST_F(BridgeTest, AFindAnsweredFromTheConnectedListLeavesAPendingOneAlone) {
  send("f1", "find", {{"timeoutMs", 2000}});
  // Added only after f1 had looked at the connected list, so f1 is scanning while f2 finds this
  // notebook at once. f1 still ends at its own limit of two seconds.
  auto p = notebookPeripheral(7);
  p.connectedToHost = true;
  central.add(p);
  send("f2", "find");
  EXPECT_EQ(lines(), Lines{reply("f2", found(p.id, "Huion Note X10"))});
  advance(seconds(2));
  EXPECT_EQ(lines(), Lines{error("f1", "notFound", "no Huion Note answered")});
}

}  // namespace
}  // namespace notebook
