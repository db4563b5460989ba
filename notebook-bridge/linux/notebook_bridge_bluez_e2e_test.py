"""End-to-end: the real notebook-bridge against BlueZ mocked on a private system bus."""
import json
import os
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
        reply = self.bridge.request("c", "connect", {"peripheralId": peripheral_id(ADAPTER, OTHER)})
        self.assertEqual(reply, error("c", "notHuion", "this device has no Huion service"))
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
                         error("f", "unsupported", "This Mac has no Bluetooth LE"))
        self.bluez.mock.SetRoles("hci0", dbus.Array(["central", "peripheral"], signature="s"))
        self.assertEqual(self.state_event(), "unsupported")
        self.assertEqual(self.state_event(), "poweredOn")

    def test_no_bluez_at_all_is_unsupported(self):
        self.bluez.kill_mock()
        self.start_bridge()
        self.assertEqual(self.bridge.request("s", "state"), ok("s", {"state": "unsupported"}))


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
