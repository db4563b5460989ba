"""tasklist-bridge inside a Flatpak-like sandbox, reaching a private evolution-data-server
through xdg-dbus-proxy filtering as Flatpak does: with the names the desktop store needs it
works; without them it says so, never that a list is read-only."""
import os
import signal
import subprocess
import tempfile
import time
import unittest

from testlib import dbus_proxy, private_eds, sandbox
from testlib.json_lines import BridgeProcess
from testlib.lines import LineReader

BINARY = os.environ["TASKLIST_BRIDGE"]
PERSONAL = "eds:system-task-list"
REGISTRY = private_eds.REGISTRY
FACTORY = private_eds.FACTORY
BACKENDS = "org.gnome.evolution.dataserver.Subprocess.Backend.*"


@unittest.skipUnless(sandbox.available() and dbus_proxy.available() and private_eds.available(),
                     "bubblewrap, xdg-dbus-proxy or evolution-data-server is not installed")
class DesktopStoreThroughAFilteringProxy(unittest.TestCase):
    def setUp(self):
        folder = tempfile.TemporaryDirectory(prefix="tasklist-eds-sandbox-")
        self.addCleanup(folder.cleanup)
        self.folder = folder.name
        self.eds = private_eds.PrivateEds(os.path.join(self.folder, "eds"))
        self.eds.start()
        self.addCleanup(self.eds.stop)
        self.sandbox = sandbox.Sandbox(os.path.join(self.folder, "sandbox"))

    def start(self, talk):
        proxy = dbus_proxy.DbusProxy(self.eds.env["DBUS_SESSION_BUS_ADDRESS"],
                                     os.path.join(self.folder, "proxy-bus"), talk)
        self.addCleanup(proxy.stop)
        argv = self.sandbox.argv([BINARY], sockets={proxy.socket: "/run/flatpak/bus"})
        env = dict(self.sandbox.env, NEXIL_REMINDERS_SOURCES="eds",
                   DBUS_SESSION_BUS_ADDRESS="unix:path=/run/flatpak/bus")
        bridge = BridgeProcess(argv, env=env, stderr=subprocess.PIPE,
                               explain_silence=lambda: sandbox.Sandbox.why_silent(argv, env))
        self.addCleanup(bridge.stop)
        self.stderr = LineReader(bridge.proc.stderr)
        self.assertEqual(bridge.next(60)["event"], "ready")
        return bridge

    def create(self, bridge):
        return bridge.request("c", "createReminder",
                              {"calendarId": PERSONAL, "fields": {"title": "Through the proxy"}},
                              timeout=60)

    def test_the_documented_permissions_are_enough(self):
        self.assertEqual(set(sandbox.permitted("talk-name")), {REGISTRY, FACTORY, BACKENDS})
        bridge = self.start(sandbox.permitted("talk-name"))
        made = self.create(bridge)
        self.assertTrue(made["ok"], made)
        self.assertEqual(made["result"]["reminder"]["title"], "Through the proxy")

    def test_a_factory_that_dies_is_reached_again_through_the_proxy(self):
        bridge = self.start(sandbox.permitted("talk-name"))
        self.assertEqual(bridge.request("l", "listReminders")["result"]["reminders"], [])
        os.kill(self.eds.factory_pid(), signal.SIGKILL)
        self.assertEqual(bridge.event(30), {"event": "storeChanged"})
        # The bus starts the factory again at the next call, through the proxy too.
        deadline = time.monotonic() + 30
        while not (made := self.create(bridge))["ok"] and time.monotonic() < deadline:
            time.sleep(0.2)
        self.assertTrue(made["ok"], made)

    def test_a_factory_that_cannot_be_reached_fails_the_write_and_says_why(self):
        bridge = self.start([REGISTRY])  # the lists, but not the calendar factory
        made = self.create(bridge)
        self.assertFalse(made["ok"], made)
        self.assertEqual(made["error"]["code"], "saveFailed", made)
        self.assertIn("cannot be reached", made["error"]["message"])

    def test_a_registry_that_cannot_be_reached_is_said_once(self):
        bridge = self.start([])
        for i in range(3):
            self.assertEqual(bridge.request(f"l{i}", "listCalendars")["result"],
                             {"calendars": []})
            bridge.request(f"r{i}", "listReminders")
        said = []
        while (line := self.stderr.next(2)) is not None:
            said.append(line)
        about = [line for line in said if "does not answer" in line]
        self.assertEqual(len(about), 1, said)
        self.assertIn("--talk-name=" + REGISTRY, about[0])


if __name__ == "__main__":
    unittest.main()
