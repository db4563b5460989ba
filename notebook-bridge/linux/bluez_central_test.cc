// The BlueZ central's state machines on the manual queue, over a fake bus:
// what it asks of BlueZ, and what it tells the bridge, as BlueZ's replies and
// signals arrive in the orders the real daemon sends them.
#include "notebook-bridge/linux/bluez_central.h"

#include <gtest/gtest.h>

#include "notebook-bridge/testing/fake_bluez_bus.h"

namespace notebook {
namespace {

using Lines = std::vector<std::string>;

// The paths nest as BlueZ nests its objects, from adapter to device to service to characteristic.
// The device paths end in the same addresses that objects() gives the devices, so path and
// properties must be changed together.
const std::string ADAPTER = "/org/bluez/hci0";
const std::string NOTEBOOK = ADAPTER + "/dev_C0_FF_EE_00_00_01";
const std::string OTHER = ADAPTER + "/dev_C0_FF_EE_00_00_02";
const std::string SERVICE = NOTEBOOK + "/service000a";
const std::string DATA = SERVICE + "/char000b";
const std::string DATA_UUID = "0000ffe1-0000-1000-8000-00805f9b34fb";
const Uuid SERVICE_UUID = Uuid::fromShort(0xFFE0);
// A BluezResult holds an error or nothing, so the empty one is success.
const BluezResult OK = std::nullopt;

// The text is what follows the last dot, so "org.bluez.Error.Failed" carries "Failed", the word a
// failed connect is later expected to report. A name without a dot is kept whole, since npos + 1
// wraps to 0.
BluezError error(const std::string& name) {
  return {name, name.substr(name.rfind('.') + 1)};
}

// Serves device names as well as errors, both being optional strings; "-" stands for an absent one
// in the recorded lines.
std::string text(const ErrorText& error) {
  return error ? *error : "-";
}

// Records each callback as a line, naming devices by their paths' last part.
class RecordingDelegate final : public CentralDelegate {
 public:
  Lines lines;
  std::map<PeripheralId, std::string> names;

  // Emptying the record on each call makes an expectation cover just what came since the previous
  // take(), so a stray callback shows up in the next comparison.
  Lines take() { return std::exchange(lines, {}); }
  std::string who(const PeripheralId& id) {
    auto found = names.find(id);
    // An id missing from the map becomes "?", so a callback for an unexpected device fails the
    // comparison of lines instead of throwing.
    return found == names.end() ? "?" : found->second;
  }

  void didUpdateState(AdapterState state) override {
    // Indexed by the enumerator's value, so the order here has to match that of AdapterState; a
    // state added there needs its name at the same position.
    static const char* NAMES[] = {"unknown",      "resetting",  "unsupported",
                                  "unauthorized", "poweredOff", "poweredOn"};
    lines.push_back(std::string("state ") + NAMES[static_cast<int>(state)]);
  }
  void didDiscover(const PeripheralId& id, const std::optional<std::string>& name) override {
    lines.push_back("discover " + who(id) + " " + text(name));
  }
  void didConnect(const PeripheralId& id) override { lines.push_back("connect " + who(id)); }
  void didFailToConnect(const PeripheralId& id, const ErrorText& error) override {
    lines.push_back("failToConnect " + who(id) + " " + text(error));
  }
  void didDisconnect(const PeripheralId& id, const ErrorText& error) override {
    lines.push_back("disconnect " + who(id) + " " + text(error));
  }
  void didDiscoverServices(const PeripheralId& id, const std::vector<Service>& services,
                           const ErrorText& error) override {
    std::string line = "services " + who(id);
    // Keeps the four digits that tell short UUIDs apart: 0000FFE0-... is recorded as FFE0.
    for (const auto& s : services) line += " " + s.uuid.text().substr(4, 4);
    lines.push_back(line + " " + text(error));
  }
  void didDiscoverCharacteristics(const PeripheralId& id, const Service&,
                                  const std::vector<Characteristic>& found,
                                  const ErrorText&) override {
    lines.push_back("characteristics " + who(id) + " " + std::to_string(found.size()));
  }
  void didUpdateValue(const PeripheralId& id, const Characteristic&,
                      const std::optional<Bytes>& value, const ErrorText& error) override {
    lines.push_back("value " + who(id) + " " + (value ? toHex(*value) : "-") + " " + text(error));
  }
};

class BluezCentralTest : public ::testing::Test {
 protected:
  // Members are destroyed in reverse order, so the central goes first, while the queue and the
  // delegate it was given still exist.
  nexil::ManualQueue queue;
  RecordingDelegate delegate;
  // Not owned: the bus belongs to the central, and each start() points this at the new central's
  // bus. Calls recorded on an earlier bus are out of reach from then on.
  FakeBluezBus* bus = nullptr;
  std::unique_ptr<BluezCentral> central;
  // An id is made from the adapter's address and the device's. Both have to equal those in
  // objects(), or the central's callbacks would carry ids that the delegate cannot name.
  const PeripheralId notebook = *peripheralIdFor("00:1A:7D:DA:71:13", "C0:FF:EE:00:00:01");
  const PeripheralId other = *peripheralIdFor("00:1A:7D:DA:71:13", "C0:FF:EE:00:00:02");

  void SetUp() override { delegate.names = {{notebook, "notebook"}, {other, "other"}}; }

  // May be called again within a test, which replaces the central and its bus with fresh ones. The
  // delegate stays, so lines not yet taken from the previous round remain in it.
  void start(bool reachable = true) {
    central = std::make_unique<BluezCentral>(
        queue, delegate, [&](nexil::TaskQueue&, BluezBusEvents& events) {
          auto made = std::make_unique<FakeBluezBus>(queue, events);
          // Set before the bus is handed over, so that the central never sees it in the other
          // state.
          made->reachable = reachable;
          bus = made.get();
          return made;
        });
    queue.runReady();
  }

  // Properties not listed stay unset, as when BlueZ leaves them out; servicesResolved is one, so a
  // connected device starts out with its services not yet resolved.
  static BluezInterfaces device(const std::string& address, bool connected,
                                std::optional<std::string> name = "Note X10") {
    return {{DEVICE_INTERFACE,
             {.address = address,
              .name = std::move(name),
              .adapter = ADAPTER,
              .connected = connected}}};
  }

  static BluezObjects objects(bool powered, bool notebookConnected = false) {
    return {{ADAPTER, {{ADAPTER_INTERFACE, {.powered = powered, .address = "00:1A:7D:DA:71:13"}}}},
            {NOTEBOOK, device("C0:FF:EE:00:00:01", notebookConnected)},
            {OTHER, device("C0:FF:EE:00:00:02", false)}};
  }

  // bluetoothd takes its name and answers for its objects.
  void bluezRuns(const BluezObjects& tree, const std::string& owner = ":1.7") {
    // The change of owner is what makes the central ask for the objects, so the queue has to run
    // before there is a GetManagedObjects call to answer.
    bus->tell([owner](BluezBusEvents& e) { e.ownerChanged(owner); });
    queue.runReady();
    ASSERT_TRUE(bus->answer("GetManagedObjects /", OK, tree));
    queue.runReady();
  }

  void answer(const std::string& call, const BluezResult& result = OK, const Bytes& value = {}) {
    // A fatal assertion leaves this helper but not the test that called it, so the message names
    // the call that was not pending.
    ASSERT_TRUE(bus->answer(call, result, {}, value)) << "no call " << call;
    queue.runReady();
  }

  void change(const std::string& path, const char* interface, const BluezProperties& props) {
    // Only the properties set in props count as changed; the list of invalidated ones is left
    // empty.
    bus->tell([=](BluezBusEvents& e) { e.propertiesChanged(path, interface, props, {}); });
    queue.runReady();
  }

  // Steps go through the queue because the central expects to be called there; draining it
  // afterwards delivers whatever the step led to before the test looks.
  void run(const std::function<void()>& step) {
    queue.post(step);
    queue.runReady();
  }
};

// --- BlueZ and the adapter ---

TEST_F(BluezCentralTest, TheStateFollowsBluezAndItsAdapter) {
  start();
  // The bus is reachable but nobody owns BlueZ's name yet, which is neither unsupported nor
  // resetting.
  EXPECT_EQ(central->state(), AdapterState::unknown);
  bluezRuns(objects(true));
  change(ADAPTER, ADAPTER_INTERFACE, {.powered = false});
  change(ADAPTER, ADAPTER_INTERFACE, {.powered = true});
  // bluetoothd restarts: the old one's objects are gone at once, and the new
  // one's are read afresh.
  bus->tell([](BluezBusEvents& e) { e.ownerChanged(""); });
  queue.runReady();
  bluezRuns(objects(true), ":1.9");
  EXPECT_EQ(delegate.take(), (Lines{"state poweredOn", "state poweredOff", "state poweredOn",
                                    "state resetting", "state poweredOn"}));
  // One read for each owner: the two power changes were taken from their signals and caused no
  // further read.
  EXPECT_EQ(bus->newCalls(), (Lines{"GetManagedObjects /", "GetManagedObjects /"}));
}

TEST_F(BluezCentralTest, NoBusIsUnsupportedAtOnceAndARefusedReadUnauthorized) {
  start(/*reachable=*/false);
  // The state can be asked for as soon as the central exists, and no callback repeats it.
  EXPECT_EQ(central->state(), AdapterState::unsupported);
  EXPECT_TRUE(delegate.take().empty());

  start();
  // bluezRuns() is not used here because it answers the read with success, and this test needs the
  // read refused.
  bus->tell([](BluezBusEvents& e) { e.ownerChanged(":1.7"); });
  queue.runReady();
  answer("GetManagedObjects /", error("org.freedesktop.DBus.Error.AccessDenied"));
  EXPECT_EQ(delegate.take(), (Lines{"state unauthorized"}));
}

// --- Discovery ---

TEST_F(BluezCentralTest, AWishThatChangesDuringACallIsActedOnWhenItsReplyComes) {
  start();
  // The wish to scan is kept while BlueZ is absent and acted on once its objects show a powered
  // adapter.
  run([&] { central->scan(); });
  EXPECT_TRUE(bus->newCalls().empty()) << "nothing is asked before BlueZ's objects are read";
  bluezRuns(objects(true));
  // StartDiscovery is not sent yet: it waits for the filter's reply, so that the session begins
  // with the filter in place.
  EXPECT_EQ(bus->newCalls(), (Lines{"GetManagedObjects /", "SetDiscoveryFilter " + ADAPTER}));
  answer("SetDiscoveryFilter " + ADAPTER);
  EXPECT_EQ(bus->newCalls(), (Lines{"StartDiscovery " + ADAPTER}));
  // The wish goes stop, scan, stop while StartDiscovery is still unanswered. What counts is the
  // last one when the reply comes: a session now exists and none is wanted, so a single
  // StopDiscovery follows.
  run([&] { central->stopScan(); });
  run([&] { central->scan(); });
  run([&] { central->stopScan(); });
  EXPECT_TRUE(bus->newCalls().empty()) << "one session, started and stopped once each";
  answer("StartDiscovery " + ADAPTER);
  EXPECT_EQ(bus->newCalls(), (Lines{"StopDiscovery " + ADAPTER}));
}

TEST_F(BluezCentralTest, RepliesOfASessionBluezDroppedAreStale) {
  start();
  bluezRuns(objects(true));
  run([&] { central->scan(); });
  answer("SetDiscoveryFilter " + ADAPTER);
  // Powered off and on while StartDiscovery is on its way: a new session.
  change(ADAPTER, ADAPTER_INTERFACE, {.powered = false});
  change(ADAPTER, ADAPTER_INTERFACE, {.powered = true});
  // This answers the new session's filter, after which two StartDiscovery calls are pending, one
  // from before the power change and one from after it.
  answer("SetDiscoveryFilter " + ADAPTER);
  // Drops the calls recorded so far, so the last expectation sees just what stopScan() causes.
  bus->newCalls();
  // The old session's failure says nothing of the new one.
  answer("StartDiscovery " + ADAPTER, error("org.bluez.Error.NotReady"));
  answer("StartDiscovery " + ADAPTER);
  run([&] { central->stopScan(); });
  // Had the old failure been charged to the new session, the central would believe that nothing
  // was running and would send no StopDiscovery.
  EXPECT_EQ(bus->newCalls(), (Lines{"StopDiscovery " + ADAPTER}));
}

TEST_F(BluezCentralTest, StartDiscoveryRepliesDecideWhetherThereIsASessionToStop) {
  struct Case {
    BluezResult reply;
    // Whether a later stopScan() has to send StopDiscovery, which shows from outside if the
    // central believes it holds a session.
    bool stopped;
  };
  const Case cases[] = {
      {OK, true},
      {error("org.bluez.Error.InProgress"), true},  // BlueZ already has ours
      {error("org.bluez.Error.Failed"), false},
  };
  for (const auto& c : cases) {
    start();
    bluezRuns(objects(true));
    run([&] { central->scan(); });
    answer("SetDiscoveryFilter " + ADAPTER);
    answer("StartDiscovery " + ADAPTER, c.reply);
    // Forgets the filter and start calls, leaving the count below to be 1 for a StopDiscovery or 0
    // for none.
    bus->newCalls();
    run([&] { central->stopScan(); });
    EXPECT_EQ(bus->newCalls().size(), c.stopped ? 1U : 0U) << (c.reply ? c.reply->name : "success");
  }
}

TEST_F(BluezCentralTest, ADeviceIsToldOncePerScanAndAgainWhenItsNameChanges) {
  start();
  bluezRuns(objects(true));
  // The two devices already in the tree are not reported by the scan itself. Neither discovery
  // call is answered in this test, so reports depend on the scan being wanted, not on BlueZ's
  // reply to it.
  run([&] { central->scan(); });
  const std::string added = ADAPTER + "/dev_C0_FF_EE_00_00_03";
  const PeripheralId third = *peripheralIdFor("00:1A:7D:DA:71:13", "C0:FF:EE:00:00:03");
  delegate.names[third] = "third";
  bus->tell([&](BluezBusEvents& e) {
    e.interfacesAdded(added, device("C0:FF:EE:00:00:03", false, std::nullopt));
  });
  queue.runReady();
  change(added, DEVICE_INTERFACE, {.name = "Note X10"});
  // A change of UUIDs adds no line, because the device was already told in this scan and its name
  // is the same.
  change(added, DEVICE_INTERFACE, {.uuids = std::vector<std::string>{DATA_UUID}});
  // A new scan forgets who was told, so the next change to the device reports it again, even one
  // that leaves it as unconnected as before. That gives the third line.
  run([&] { central->scan(); });
  change(added, DEVICE_INTERFACE, {.connected = false});
  EXPECT_EQ(delegate.take(), (Lines{"state poweredOn", "discover third -",
                                    "discover third Note X10", "discover third Note X10"}));
}

// --- Connections ---

TEST_F(BluezCentralTest, OneConnectAtATimeAnswersForAll) {
  start();
  bluezRuns(objects(true));
  delegate.take();
  run([&] { central->connect(notebook); });
  run([&] { central->connect(notebook); });
  EXPECT_EQ(central->peripheralState(notebook), PeripheralState::connecting);
  // BlueZ's signal can come before the reply to Connect. The bridge is told on the reply, so one
  // "connect" line results and not two.
  change(NOTEBOOK, DEVICE_INTERFACE, {.connected = true});
  answer("Connect " + NOTEBOOK);
  EXPECT_EQ(bus->newCalls(), (Lines{"GetManagedObjects /", "Connect " + NOTEBOOK}));
  EXPECT_EQ(delegate.take(), (Lines{"connect notebook"}));
  EXPECT_EQ(central->peripheralState(notebook), PeripheralState::connected);
}

TEST_F(BluezCentralTest, ACancelledAttemptFailsQuietlyOrIsFollowedByTheConnectAskedMeanwhile) {
  for (bool askedAgain : {false, true}) {
    start();
    bluezRuns(objects(true));
    delegate.take();
    run([&] { central->connect(notebook); });
    run([&] { central->cancelConnection(notebook); });
    // The attempt is still pending, yet it already reads as disconnecting, since a requested
    // cancel outranks connecting.
    EXPECT_EQ(central->peripheralState(notebook), PeripheralState::disconnecting);
    if (askedAgain) run([&] { central->connect(notebook); });
    answer("Connect " + NOTEBOOK, error("org.bluez.Error.Failed"));
    if (askedAgain) {
      // The first attempt's failure is swallowed, because the second Connect, sent on that reply,
      // will answer the bridge.
      EXPECT_TRUE(delegate.take().empty());
      answer("Connect " + NOTEBOOK);
      EXPECT_EQ(delegate.take(), (Lines{"connect notebook"}));
    } else {
      // BlueZ said "Failed", but a cancelled attempt reports no error text.
      EXPECT_EQ(delegate.take(), (Lines{"failToConnect notebook -"}));
    }
    // Calls 0 and 1 are GetManagedObjects and Connect; the Disconnect went out at once, without
    // waiting for Connect's reply.
    EXPECT_EQ(bus->calls()[2], "Disconnect " + NOTEBOOK);
  }
}

TEST_F(BluezCentralTest, LosingTheBusAnswersWhatWasOwedAndForgetsEveryDevice) {
  start();
  bluezRuns(objects(true, /*notebookConnected=*/true));
  // The other device now gets a pending connect, a wait for services and a cancel, so that each
  // kind of leftover is there when the bus goes.
  run([&] { central->connect(other); });
  run([&] { central->discoverServices(other, {SERVICE_UUID}); });
  run([&] { central->cancelConnection(other); });
  delegate.take();

  bus->tell([](BluezBusEvents& e) { e.busLost(); });
  queue.runReady();
  // The pending connect is answered with the reason although it had been cancelled. The other
  // device was never connected, so it gets no "disconnect" line; the notebook was, and does.
  EXPECT_EQ(delegate.take(), (Lines{"failToConnect other the system bus went away",
                                    "disconnect notebook -", "state resetting"}));
  // A reply that still comes was answered already.
  answer("Connect " + OTHER);
  EXPECT_TRUE(delegate.take().empty());

  // Back, with the other device connected and its services resolved: no
  // wait asked of the old bus delivers them, and a new connect is made at once.
  BluezObjects tree = objects(true);
  tree[OTHER] = device("C0:FF:EE:00:00:02", true);
  tree[OTHER][DEVICE_INTERFACE].servicesResolved = true;
  tree[OTHER + "/service000a"] = {
      {SERVICE_INTERFACE, {.uuid = bluezUuidText(SERVICE_UUID), .device = OTHER}}};
  bluezRuns(tree, ":1.9");
  // This would complete a leftover wait for services. No "services" line follows, so the wait
  // ended with the old bus.
  change(OTHER, DEVICE_INTERFACE, {.servicesResolved = true});
  EXPECT_EQ(delegate.take(), (Lines{"state poweredOn"}));
  // A cancel left over from before the loss would make this read disconnecting.
  EXPECT_EQ(central->peripheralState(other), PeripheralState::connected);
  run([&] { central->connect(notebook); });
  EXPECT_EQ(bus->calls().back(), "Connect " + NOTEBOOK);
}

TEST_F(BluezCentralTest, AnEndedConnectionIsToldUnlessAConnectAnswersForIt) {
  start();
  bluezRuns(objects(true, /*notebookConnected=*/true));
  delegate.take();
  change(NOTEBOOK, DEVICE_INTERFACE, {.connected = false});
  EXPECT_EQ(delegate.take(), (Lines{"disconnect notebook -"}));

  run([&] { central->connect(notebook); });
  // The link comes up and drops while Connect is pending. Neither signal is told, and the reply
  // alone answers with its error.
  change(NOTEBOOK, DEVICE_INTERFACE, {.connected = true});
  change(NOTEBOOK, DEVICE_INTERFACE, {.connected = false});
  answer("Connect " + NOTEBOOK, error("org.bluez.Error.Failed"));
  EXPECT_EQ(delegate.take(), (Lines{"failToConnect notebook Failed"}));
}

// --- Services and values ---

TEST_F(BluezCentralTest, ServicesWaitUntilResolvedAndARoundTripSettlesOneMissing) {
  start();
  bluezRuns(objects(true, /*notebookConnected=*/true));
  delegate.take();
  run([&] { central->discoverServices(notebook, {SERVICE_UUID}); });
  EXPECT_TRUE(delegate.take().empty()) << "cached objects are not trusted before resolving";
  change(NOTEBOOK, DEVICE_INTERFACE, {.servicesResolved = true});
  // The services are resolved but the one asked for is not in the mirror, so BlueZ is asked once
  // more. D-Bus keeps one sender's messages in order, so signals sent before the reply have
  // arrived by the time it does.
  EXPECT_EQ(bus->calls().back(), "Get " + NOTEBOOK);
  bus->tell([](BluezBusEvents& e) {
    e.interfacesAdded(
        SERVICE, {{SERVICE_INTERFACE, {.uuid = bluezUuidText(SERVICE_UUID), .device = NOTEBOOK}}});
  });
  queue.runReady();
  EXPECT_TRUE(delegate.take().empty()) << "judged once the round trip is back";
  answer("Get " + NOTEBOOK);
  EXPECT_EQ(delegate.take(), (Lines{"services notebook FFE0 -"}));
}

TEST_F(BluezCentralTest, AWaitForServicesEndsWithItsConnection) {
  start();
  bluezRuns(objects(true, /*notebookConnected=*/true));
  run([&] { central->discoverServices(notebook, {SERVICE_UUID}); });
  // The drop ends the wait, and the reconnect does not revive it: the service then appears and
  // resolves, yet no "services" line is expected, not even a failed one.
  change(NOTEBOOK, DEVICE_INTERFACE, {.connected = false});
  change(NOTEBOOK, DEVICE_INTERFACE, {.connected = true});
  bus->tell([](BluezBusEvents& e) {
    e.interfacesAdded(
        SERVICE, {{SERVICE_INTERFACE, {.uuid = bluezUuidText(SERVICE_UUID), .device = NOTEBOOK}}});
  });
  change(NOTEBOOK, DEVICE_INTERFACE, {.servicesResolved = true});
  EXPECT_EQ(delegate.take(), (Lines{"state poweredOn", "disconnect notebook -"}));
}

TEST_F(BluezCentralTest, AReadsEchoIsNoNotificationButWhatFollowsIs) {
  start();
  BluezObjects tree = objects(true, /*notebookConnected=*/true);
  tree[SERVICE] = {{SERVICE_INTERFACE, {.uuid = bluezUuidText(SERVICE_UUID), .device = NOTEBOOK}}};
  tree[DATA] = {{CHARACTERISTIC_INTERFACE,
                 {.uuid = DATA_UUID,
                  .service = SERVICE,
                  .flags = std::vector<std::string>{"read", "notify"},
                  .mtu = 185}}};
  bluezRuns(tree);
  delegate.take();
  const Characteristic data{DATA, *parseBluezUuid(DATA_UUID), 0x12};
  // A write's ATT header, one byte of opcode and two of handle, comes off the MTU: 185 - 3 = 182.
  EXPECT_EQ(central->maximumWriteLength(notebook), 182U);

  // Nobody has asked for notifications yet, so 00 must not appear among the lines below.
  change(DATA, CHARACTERISTIC_INTERFACE, {.value = Bytes{0x00}});
  run([&] { central->setNotify(notebook, data); });
  run([&] { central->readValue(notebook, data); });
  // BlueZ also publishes a value it has read as a property change. With ReadValue pending, 01
  // counts as that echo and is told once, by the reply; 02 comes after the reply and is a
  // notification.
  change(DATA, CHARACTERISTIC_INTERFACE, {.value = Bytes{0x01}});
  answer("ReadValue " + DATA, OK, Bytes{0x01});
  change(DATA, CHARACTERISTIC_INTERFACE, {.value = Bytes{0x02}});
  EXPECT_EQ(delegate.take(), (Lines{"value notebook 01 -", "value notebook 02 -"}));

  // Notifications end with the connection.
  change(NOTEBOOK, DEVICE_INTERFACE, {.connected = false});
  change(NOTEBOOK, DEVICE_INTERFACE, {.connected = true});
  // setNotify() was not repeated after the reconnect, so 03 goes untold, and the calls below show
  // no second StartNotify.
  change(DATA, CHARACTERISTIC_INTERFACE, {.value = Bytes{0x03}});
  EXPECT_EQ(delegate.take(), (Lines{"disconnect notebook -"}));
  EXPECT_EQ(bus->newCalls(),
            (Lines{"GetManagedObjects /", "StartNotify " + DATA, "ReadValue " + DATA}));
}

}  // namespace
}  // namespace notebook
