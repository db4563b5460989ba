"""notebook-bridge inside a Flatpak-like sandbox (bubblewrap), reaching BlueZ mocked on a
private system bus through xdg-dbus-proxy as Flatpak sets it up for
--system-talk-name=org.bluez."""
import os
import re
import subprocess
import tempfile
import unittest

from testlib import dbus_proxy, sandbox, socket_relay
from testlib.json_lines import BridgeProcess
from testlib.lines import LineReader
from testlib.private_bluez import PrivateBluez

BINARY = os.environ["NOTEBOOK_BRIDGE"]
INSIDE = "/run/dbus/system_bus_socket"


def proxy_version():
    out = subprocess.run(["xdg-dbus-proxy", "--version"], capture_output=True, text=True).stdout
    return tuple(int(n) for n in re.search(r"(\d+)\.(\d+)\.(\d+)", out).groups())


@unittest.skipUnless(sandbox.available() and dbus_proxy.available(),
                     "bubblewrap or xdg-dbus-proxy is not installed")
class NotebookBridgeInAFlatpakSandbox(unittest.TestCase):
    def setUp(self):
        folder = tempfile.TemporaryDirectory(prefix="notebook-sandbox-")
        self.addCleanup(folder.cleanup)
        self.bluez = PrivateBluez(os.path.join(folder.name, "bluez"))
        self.bluez.start_bus()
        self.addCleanup(self.bluez.stop)
        self.bluez.start_mock()
        self.bluez.mock.AddAdapter("hci0", "00:1A:7D:DA:71:13", True)
        self.proxy = dbus_proxy.DbusProxy(self.bluez.address,
                                          os.path.join(folder.name, "proxy-bus"),
                                          sandbox.permitted("system-talk-name"))
        self.addCleanup(self.proxy.stop)
        self.sandbox = sandbox.Sandbox(os.path.join(folder.name, "sandbox"))

    def test_bluez_is_reached_through_the_proxy_or_the_cause_is_said(self):
        argv = self.sandbox.argv([BINARY], sockets={self.proxy.socket: INSIDE})
        env = dict(self.sandbox.env, DBUS_SYSTEM_BUS_ADDRESS="unix:path=" + INSIDE)
        bridge = BridgeProcess(argv, env=env, stderr=subprocess.PIPE,
                               explain_silence=lambda: sandbox.Sandbox.why_silent(argv, env))
        self.addCleanup(bridge.stop)
        stderr = LineReader(bridge.proc.stderr)
        self.assertEqual(bridge.next(), {"event": "ready", "protocol": 1})
        state = bridge.request("s", "state")["result"]["state"]
        if proxy_version() >= (0, 1, 6):
            if state != "poweredOn":
                self.assertEqual(bridge.event(), {"event": "state", "state": "poweredOn"})
        else:  # Debian 12's 0.1.4 drops sd-bus's pipelined login
            said = []
            while not any("xdg-dbus-proxy older than 0.1.6" in line for line in said):
                line = stderr.next(20)
                self.assertIsNotNone(line, said)
                said.append(line)


@unittest.skipUnless(sandbox.available(), "bubblewrap is not installed")
class ABusBehindAProxyThatComesBack(unittest.TestCase):
    """A bus proxy's socket stays while the bus behind it restarts, so no socket appears
    to say it is back: the bridge tries again, now and then."""

    def test_the_bus_is_seen_again_after_it_restarts_behind_the_proxy(self):
        folder = tempfile.TemporaryDirectory(prefix="notebook-sandbox-")
        self.addCleanup(folder.cleanup)
        bluez = PrivateBluez(os.path.join(folder.name, "bluez"))
        bluez.start_bus()
        self.addCleanup(bluez.stop)
        bluez.start_mock()
        bluez.mock.AddAdapter("hci0", "00:1A:7D:DA:71:13", True)
        relay = socket_relay.SocketRelay(os.path.join(folder.name, "relay"), bluez.socket)
        self.addCleanup(relay.stop)
        box = sandbox.Sandbox(os.path.join(folder.name, "sandbox"))
        argv = box.argv([BINARY], sockets={relay.path: INSIDE})
        env = dict(box.env, DBUS_SYSTEM_BUS_ADDRESS="unix:path=" + INSIDE)
        bridge = BridgeProcess(argv, env=env, stderr=subprocess.DEVNULL,
                               explain_silence=lambda: sandbox.Sandbox.why_silent(argv, env))
        self.addCleanup(bridge.stop)
        self.assertEqual(bridge.next(), {"event": "ready", "protocol": 1})
        self.assertEqual(bridge.request("s", "state")["result"], {"state": "poweredOn"})
        self.assertEqual(bridge.event(), {"event": "state", "state": "poweredOn"})

        bluez.kill_bus()
        self.assertEqual(bridge.event(), {"event": "state", "state": "resetting"})
        bluez.start_bus()
        bluez.start_mock()
        bluez.mock.AddAdapter("hci0", "00:1A:7D:DA:71:13", True)
        state = bridge.event(40)
        if state["state"] == "unsupported":  # BlueZ's name may come before its adapter
            state = bridge.event(10)
        self.assertEqual(state, {"event": "state", "state": "poweredOn"})


if __name__ == "__main__":
    unittest.main()
