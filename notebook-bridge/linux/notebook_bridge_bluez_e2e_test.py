"""End-to-end: the real notebook-bridge against BlueZ mocked on a private system bus."""
import json
import os
import shutil
import subprocess
import tempfile
import time
import unittest

import dbus

from testlib.json_lines import BridgeProcess
from testlib.private_bluez import PrivateBluez, peripheral_id

BINARY = os.environ["NOTEBOOK_BRIDGE"]
ADAPTER = "00:1A:7D:DA:71:13"
NOTEBOOK = "C0:FF:EE:00:00:01"
OTHER = "C0:FF:EE:00:00:02"


def ok(request_id, result):
    return {"id": request_id, "ok": True, "result": result}


def error(request_id, code, message):
    return {"id": request_id, "ok": False, "error": {"code": code, "message": message}}


class NotebookBridgeOnBluez(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory(prefix="notebook-bridge-")
        self.bluez = PrivateBluez(self.folder.name)
        self.bluez.start_bus()
        self.bluez.start_mock()
        self.stderr = open(os.path.join(self.folder.name, "bridge.err"), "w")
        self.bridge = None

    def tearDown(self):
        if self.bridge:
            self.bridge.stop()
        self.stderr.close()
        self.bluez.stop()
        self.folder.cleanup()

    def start_bridge(self):
        self.bridge = BridgeProcess([BINARY], env=self.bluez.env, stderr=self.stderr)
        self.assertEqual(self.bridge.next(), {"event": "ready", "protocol": 1})

    def state_event(self):
        event = self.bridge.event()
        self.assertEqual(event["event"], "state", event)
        return event["state"]

    def wait_until(self, condition, what):
        """Asks again until the condition holds; a test fails after 10 s."""
        deadline = time.monotonic() + 10
        while not condition():
            self.assertLess(time.monotonic(), deadline, what)
            time.sleep(0.02)

    def find(self, device):
        """The reply to a find, with the notebook advertising once the scan is on.

        A notebook that BlueZ adds while the scan runs is found at once, without
        advertising: that is how BlueZ announces a new device.
        """
        self.bridge.send("f", "find", {"timeoutMs": 10000})
        advertised = False
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            line = self.bridge.reader.next(0.02)
            if line is not None:
                message = json.loads(line)
                if message.get("id") == "f":
                    return message
                self.bridge.events.append(message)
            elif not advertised and self.bluez.discovering():
                self.bluez.mock.Advertise(device)
                advertised = True
        self.fail("find got no answer")

    def find_and_connect(self, device):
        found = self.find(device)
        self.assertEqual(found, ok("f", {"peripheralId": peripheral_id(ADAPTER, NOTEBOOK),
                                         "name": "Huion Note X10"}))
        reply = self.bridge.request("c", "connect", {"peripheralId": found["result"]["peripheralId"]})
        self.assertEqual(reply, ok("c", {"maxWriteLength": 244}))

    def test_a_whole_session_with_a_notebook(self):
        self.bluez.mock.AddAdapter("hci0", ADAPTER, False)
        self.start_bridge()
        self.assertEqual(self.bridge.request("f0", "find"),
                         error("f0", "bluetoothOff", "Bluetooth is off"))
        self.assertEqual(self.state_event(), "poweredOff")
        self.bluez.mock.SetPowered("hci0", True)
        self.assertEqual(self.state_event(), "poweredOn")

        device = self.bluez.mock.AddNotebook("hci0", NOTEBOOK, "Huion Note X10", dbus.UInt16(247))
        self.find_and_connect(device)

        self.assertEqual(self.bridge.request("r", "readIdentity"), ok("r", {
            "peripheralId": peripheral_id(ADAPTER, NOTEBOOK), "name": "Huion Note X10",
            "systemId": "0102030405060708", "manufacturer": "Huion", "battery": 87}))
        self.assertEqual(self.bridge.events, [])  # the reads' echoes are not notifications

        self.assertEqual(self.bridge.request("w", "write", {"hex": "0A0b"}), ok("w", {}))
        self.assertEqual(self.bridge.event(),
                         {"event": "value", "characteristic": "ffe1", "hex": "a50a0b"})
        command = self.bluez.characteristic(device, "ffe2")
        self.assertEqual([(bytes(v), str(t)) for v, t in self.bluez.mock.Writes(command)],
                         [(b"\x0a\x0b", "command")])

        data = self.bluez.characteristic(device, "ffe1")
        self.bluez.mock.NotifyBurst(data, dbus.UInt32(300))
        for i in range(300):
            self.assertEqual(self.bridge.event(),
                             {"event": "value", "characteristic": "ffe1", "hex": f"{i:08x}"})

        self.bluez.mock.DropConnection(device)
        self.assertEqual(self.bridge.event(), {"event": "disconnected"})
        self.assertEqual(self.bridge.request("w2", "write", {"hex": "00"}),
                         error("w2", "notConnected", "no notebook is connected"))
        self.assertEqual(self.bridge.close_input(), 0)

    def test_a_device_without_the_huion_service_is_refused(self):
        self.bluez.mock.AddAdapter("hci0", ADAPTER, True)
        self.bluez.mock.AddOtherDevice("hci0", OTHER, "Huion Note Fake")
        self.start_bridge()
        start = time.monotonic()
        reply = self.bridge.request("c", "connect", {"peripheralId": peripheral_id(ADAPTER, OTHER)})
        self.assertEqual(reply, error("c", "notHuion", "this device has no Huion service"))
        # Judged once its services are resolved, not after a wait of its own.
        self.assertLess(time.monotonic() - start, 5)
        self.assertEqual(self.bridge.request("d", "disconnect"), ok("d", {}))
        unknown = peripheral_id(ADAPTER, "C0:FF:EE:00:00:09")
        self.assertEqual(self.bridge.request("c2", "connect", {"peripheralId": unknown}),
                         error("c2", "notFound", "that notebook is no longer in reach"))

    def test_the_bridge_survives_bluez_restarting(self):
        self.bluez.mock.AddAdapter("hci0", ADAPTER, True)
        device = self.bluez.mock.AddNotebook("hci0", NOTEBOOK, "Huion Note X10", dbus.UInt16(247))
        self.start_bridge()
        self.find_and_connect(device)
        self.assertEqual(self.state_event(), "poweredOn")

        self.bluez.kill_mock()
        self.assertEqual(self.bridge.event(), {"event": "disconnected"})
        self.assertEqual(self.state_event(), "resetting")

        self.bluez.start_mock()
        self.bluez.mock.AddAdapter("hci0", ADAPTER, True)
        # BlueZ may own its name a moment before its adapter appears.
        state = self.state_event()
        if state == "unsupported":
            state = self.state_event()
        self.assertEqual(state, "poweredOn")
        device = self.bluez.mock.AddNotebook("hci0", NOTEBOOK, "Huion Note X10", dbus.UInt16(247))
        self.find_and_connect(device)
        self.assertEqual(self.bridge.request("r", "readIdentity")["result"]["battery"], 87)

    def test_a_burst_of_ten_thousand_notifications_arrives_whole_and_in_order(self):
        self.bluez.mock.AddAdapter("hci0", ADAPTER, True)
        device = self.bluez.mock.AddNotebook("hci0", NOTEBOOK, "Huion Note X10", dbus.UInt16(247))
        self.start_bridge()
        self.find_and_connect(device)
        self.bridge.events.clear()
        data = self.bluez.characteristic(device, "ffe1")
        self.bluez.mock.NotifyBurst(data, dbus.UInt32(10000), timeout=120)
        for i in range(10000):
            self.assertEqual(self.bridge.event(timeout=60),
                             {"event": "value", "characteristic": "ffe1", "hex": f"{i:08x}"})

    def test_an_adapter_that_cannot_be_central_is_unsupported(self):
        self.bluez.mock.AddAdapter("hci0", ADAPTER, True)
        self.bluez.mock.SetRoles("hci0", dbus.Array(["peripheral"], signature="s"))
        self.start_bridge()
        self.assertEqual(self.bridge.request("f", "find"),
                         error("f", "unsupported", "This computer has no Bluetooth LE"))
        self.bluez.mock.SetRoles("hci0", dbus.Array(["central", "peripheral"], signature="s"))
        self.assertEqual(self.state_event(), "unsupported")
        self.assertEqual(self.state_event(), "poweredOn")

    def test_a_device_whose_name_comes_after_it_is_found(self):
        self.bluez.mock.AddAdapter("hci0", ADAPTER, True)
        self.bluez.mock.SetSwitch("late_names", True)
        self.bluez.mock.SetDelay("Name", dbus.UInt32(300))
        device = self.bluez.mock.AddNotebook("hci0", NOTEBOOK, "Huion Note X10", dbus.UInt16(247))
        self.start_bridge()
        self.assertEqual(self.find(device), ok("f", {
            "peripheralId": peripheral_id(ADAPTER, NOTEBOOK), "name": "Huion Note X10"}))

    def test_a_find_after_the_adapter_was_off_and_on_scans_again(self):
        self.bluez.mock.AddAdapter("hci0", ADAPTER, True)
        device = self.bluez.mock.AddNotebook("hci0", NOTEBOOK, "Huion Note X10", dbus.UInt16(247))
        self.start_bridge()
        self.bridge.send("f0", "find", {"timeoutMs": 30000})
        self.bluez.wait_discovering()
        self.bluez.mock.SetPowered("hci0", False)  # BlueZ drops every session
        self.bluez.mock.SetPowered("hci0", True)
        # As a parent would, find again once the bridge says the adapter is on.
        states = []
        while "poweredOff" not in states or states[-1] != "poweredOn":
            message = self.bridge.next()
            if message.get("event") == "state":
                states.append(message["state"])
            else:
                self.bridge.events.append(message)
        self.assertEqual(self.find(device)["result"]["name"], "Huion Note X10")
        self.assertEqual(self.bridge.events.count(
            {"id": "f0", "ok": False,
             "error": {"code": "superseded", "message": "a newer find replaced this one"}}), 1)

    def test_one_discovery_session_however_finds_follow_each_other(self):
        self.bluez.mock.AddAdapter("hci0", ADAPTER, True)
        device = self.bluez.mock.AddNotebook("hci0", NOTEBOOK, "Huion Note X10", dbus.UInt16(247))
        self.bluez.mock.OtherClientScans("hci0", True)  # so the notebook is seen at once
        self.bluez.mock.SetDelay("SetDiscoveryFilter", dbus.UInt32(300))
        self.start_bridge()
        self.bridge.send("f1", "find", {"timeoutMs": 10000})
        self.wait_until(lambda: self.bluez.mock.PendingReplies() > 0, "the bridge never scanned")
        self.bluez.mock.Advertise(device)
        self.assertTrue(self.bridge.reply("f1")["ok"])
        # A second find at once, while the first one's filter is still on its way;
        # the notebook advertises once every reply of BlueZ's has come.
        self.bridge.send("f2", "find", {"timeoutMs": 10000})
        self.wait_until(lambda: len(self.bluez.mock.DiscoverySessions("hci0")) >= 2,
                        "the bridge never scanned")
        self.wait_until(lambda: self.bluez.mock.PendingReplies() == 0, "BlueZ never replied")
        self.bluez.mock.Advertise(device)
        self.assertEqual(self.bridge.reply("f2")["result"]["name"], "Huion Note X10")
        # Every call answered: our session is gone; only the other program's stays.
        self.wait_until(
            lambda: list(self.bluez.mock.DiscoverySessions("hci0")) == [":other.client"],
            "the bridge's discovery session stayed")

    def test_a_second_connect_joins_the_attempt_in_progress(self):
        self.bluez.mock.AddAdapter("hci0", ADAPTER, True)
        device = self.bluez.mock.AddNotebook("hci0", NOTEBOOK, "Huion Note X10", dbus.UInt16(247))
        self.bluez.mock.SetDelay("Connect", dbus.UInt32(300))
        self.start_bridge()
        target = {"peripheralId": peripheral_id(ADAPTER, NOTEBOOK)}
        self.bridge.send("c1", "connect", target)
        self.bridge.send("c2", "connect", target)
        self.assertEqual(self.bridge.reply("c1"),
                         error("c1", "superseded", "a newer connect replaced this one"))
        self.assertEqual(self.bridge.reply("c2"), ok("c2", {"maxWriteLength": 244}))
        self.assertEqual(int(self.bluez.mock.ConnectCalls(device)), 1)

    def test_a_wait_for_services_dies_with_its_connection(self):
        self.bluez.mock.AddAdapter("hci0", ADAPTER, True)
        device = self.bluez.mock.AddNotebook("hci0", NOTEBOOK, "Huion Note X10", dbus.UInt16(247))
        self.bluez.mock.SetDelay("Resolve", dbus.UInt32(60000))  # services never resolve
        self.start_bridge()
        target = {"peripheralId": peripheral_id(ADAPTER, NOTEBOOK)}
        self.bridge.send("c1", "connect", target)
        self.wait_until(lambda: self.bluez.mock.PendingReplies() > 0, "never connected")
        self.bluez.mock.DropConnection(device)
        self.assertEqual(self.bridge.reply("c1")["error"]["code"], "connectFailed")
        # Services that take longer than the old 10-second wait, but come
        # within the connect's own 15 seconds.
        self.bluez.mock.SetDelay("Resolve", dbus.UInt32(11000))
        self.assertEqual(self.bridge.request("c2", "connect", target, timeout=20),
                         ok("c2", {"maxWriteLength": 244}))

    def test_services_announced_after_their_flag_are_still_seen(self):
        self.bluez.mock.AddAdapter("hci0", ADAPTER, True)
        self.bluez.mock.AddNotebook("hci0", NOTEBOOK, "Huion Note X10", dbus.UInt16(247))
        self.bluez.mock.SetSwitch("flag_first", True)
        self.start_bridge()
        reply = self.bridge.request("c", "connect",
                                    {"peripheralId": peripheral_id(ADAPTER, NOTEBOOK)})
        self.assertEqual(reply, ok("c", {"maxWriteLength": 244}))

    def test_malformed_signals_are_ignored(self):
        self.bluez.mock.AddAdapter("hci0", ADAPTER, True)
        self.start_bridge()
        self.assertEqual(self.bridge.request("s", "state"), ok("s", {"state": "poweredOn"}))
        name = self.bluez.unique_name_of(self.bridge.proc.pid)
        self.assertIsNotNone(name)
        # Anybody on the system bus may send a signal straight to the bridge.
        for member, body in (("InterfacesAdded", "string:x"), ("InterfacesRemoved", "int32:1"),
                             ("PropertiesChanged", "string:x")):
            interface = ("org.freedesktop.DBus.Properties" if member == "PropertiesChanged"
                         else "org.freedesktop.DBus.ObjectManager")
            subprocess.run(["dbus-send", "--system", "--type=signal", f"--dest={name}",
                            "/org/bluez/hci0", f"{interface}.{member}", body],
                           env=self.bluez.env, check=True, timeout=10)
        # And BlueZ itself, or whoever holds its name, may send one that does not read.
        for member in ("InterfacesAdded", "InterfacesRemoved", "PropertiesChanged"):
            self.bluez.mock.EmitMalformed(member)
        self.assertEqual(self.bridge.request("s2", "state"), ok("s2", {"state": "poweredOn"}))
        self.assertEqual(self.bridge.close_input(), 0)

    def test_the_bridge_survives_the_system_bus_going_and_coming_back(self):
        self.bluez.mock.AddAdapter("hci0", ADAPTER, True)
        device = self.bluez.mock.AddNotebook("hci0", NOTEBOOK, "Huion Note X10", dbus.UInt16(247))
        self.start_bridge()
        self.find_and_connect(device)
        self.assertEqual(self.state_event(), "poweredOn")

        self.bluez.kill_bus()
        self.assertEqual(self.bridge.event(), {"event": "disconnected"})
        self.assertEqual(self.state_event(), "resetting")
        self.assertEqual(self.bridge.request("w", "write", {"hex": "00"}),
                         error("w", "notConnected", "no notebook is connected"))

        self.bluez.start_bus()
        self.bluez.start_mock()
        self.bluez.mock.AddAdapter("hci0", ADAPTER, True)
        state = self.state_event()
        if state == "unsupported":  # BlueZ may own its name a moment before its adapter appears
            state = self.state_event()
        self.assertEqual(state, "poweredOn")
        device = self.bluez.mock.AddNotebook("hci0", NOTEBOOK, "Huion Note X10", dbus.UInt16(247))
        self.find_and_connect(device)
        self.assertEqual(self.bridge.close_input(), 0)

    def test_no_bluez_at_all_is_unsupported(self):
        self.bluez.kill_mock()
        self.start_bridge()
        self.assertEqual(self.bridge.request("s", "state"), ok("s", {"state": "unsupported"}))


def inotify_watches(pid):
    """The inode numbers the process watches with inotify (from /proc/PID/fdinfo)."""
    inodes = set()
    fdinfo = f"/proc/{pid}/fdinfo"
    for fd in os.listdir(fdinfo):
        try:
            with open(os.path.join(fdinfo, fd)) as f:
                for line in f:
                    if line.startswith("inotify wd:"):
                        inodes.add(int(line.split(" ino:")[1].split()[0], 16))
        except FileNotFoundError:  # closed meanwhile
            pass
    return inodes


class NotebookBridgeBusFolderRemoved(unittest.TestCase):
    def test_a_bus_whose_folder_is_removed_and_made_again_is_seen(self):
        """The system bus's runtime folder goes with it (a container's /run, a
        tmpfs remounted) and is made again when the bus comes back."""
        with tempfile.TemporaryDirectory(prefix="notebook-bridge-") as folder:
            bluez = PrivateBluez(folder, socket_folder="run/dbus")
            self.addCleanup(bluez.stop)
            bluez.start_bus()
            bluez.start_mock()
            bluez.mock.AddAdapter("hci0", ADAPTER, True)
            bridge = BridgeProcess([BINARY], env=bluez.env, stderr=subprocess.DEVNULL)
            self.addCleanup(bridge.stop)
            self.assertEqual(bridge.next(), {"event": "ready", "protocol": 1})
            self.assertEqual(bridge.request("s", "state"), ok("s", {"state": "poweredOn"}))
            self.assertEqual(bridge.event(), {"event": "state", "state": "poweredOn"})

            bluez.kill_bus()
            self.assertEqual(bridge.event(), {"event": "state", "state": "resetting"})
            # Once the bridge watches the socket's folder, the folder goes.
            socket_folder = os.stat(os.path.dirname(bluez.socket)).st_ino
            deadline = time.monotonic() + 10
            while socket_folder not in inotify_watches(bridge.proc.pid):
                self.assertLess(time.monotonic(), deadline, "the bridge never watched the folder")
                time.sleep(0.01)
            shutil.rmtree(os.path.join(folder, "run"))
            bluez.start_bus()
            bluez.start_mock()
            bluez.mock.AddAdapter("hci0", ADAPTER, True)
            state = bridge.event()
            if state["state"] == "unsupported":  # BlueZ's name may come before its adapter
                state = bridge.event()
            self.assertEqual(state, {"event": "state", "state": "poweredOn"})


class NotebookBridgeDeniedByPolicy(unittest.TestCase):
    def test_a_bus_policy_that_denies_bluez_is_unauthorized(self):
        with tempfile.TemporaryDirectory(prefix="notebook-bridge-") as folder:
            bluez = PrivateBluez(folder, policy=(
                '<policy context="mandatory"><deny send_destination="org.bluez" '
                'send_interface="org.freedesktop.DBus.ObjectManager"/></policy>'))
            bluez.start_bus()
            bluez.start_mock()
            bridge = BridgeProcess([BINARY], env=bluez.env, stderr=subprocess.DEVNULL)
            try:
                self.assertEqual(bridge.next(), {"event": "ready", "protocol": 1})
                self.assertEqual(bridge.request("s", "state"), ok("s", {"state": "unauthorized"}))
            finally:
                bridge.stop()
                bluez.stop()


if __name__ == "__main__":
    unittest.main()
