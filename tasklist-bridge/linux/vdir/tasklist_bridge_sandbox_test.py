"""tasklist-bridge inside a Flatpak-like sandbox (bubblewrap): the folders it writes must
be ones the host keeps."""
import os
import shutil
import subprocess
import tempfile
import unittest

from testlib import sandbox
from testlib.json_lines import BridgeProcess
from testlib.lines import LineReader

BINARY = os.environ["TASKLIST_BRIDGE"]


@unittest.skipUnless(sandbox.available(), "bubblewrap is not installed")
class InAFlatpakSandbox(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory(prefix="tasklist-sandbox-")
        self.addCleanup(self.folder.cleanup)
        self.sandbox = sandbox.Sandbox(self.folder.name)

    def start(self, binds=(), **env):
        argv = self.sandbox.argv([BINARY], binds)
        env = dict(self.sandbox.env, **env)
        bridge = BridgeProcess(argv, env=env, stderr=subprocess.PIPE,
                               explain_silence=lambda: sandbox.Sandbox.why_silent(argv, env))
        self.addCleanup(bridge.stop)
        self.stderr = LineReader(bridge.proc.stderr)
        return bridge

    def request(self, bridge, request_id, cmd, params=None):
        reply = bridge.request(request_id, cmd, params)
        self.assertTrue(reply["ok"], reply)
        return reply["result"]

    def test_a_folder_the_sandbox_does_not_share_is_not_made(self):
        unshared = os.path.join(self.sandbox.home, "Reminders")
        bridge = self.start(NEXIL_REMINDERS_DIR=unshared)
        self.assertEqual(bridge.next()["auth"], "denied")
        self.assertEqual(self.request(bridge, "a", "requestAccess"), {"status": "denied"})
        said = self.stderr.next(10) or ""
        self.assertIn("--filesystem=" + unshared, said)
        self.assertEqual(self.request(bridge, "s", "authStatus"), {"status": "denied"})
        self.assertFalse(os.path.exists(unshared))

    def test_a_folder_the_app_was_given_is_made_and_kept(self):
        given = os.path.join(self.folder.name, "given")
        os.makedirs(given)
        root = os.path.join(given, "reminders")
        bridge = self.start(binds=[given], NEXIL_REMINDERS_DIR=root)
        self.assertEqual(bridge.next()["auth"], "notDetermined")
        self.assertEqual(self.request(bridge, "a", "requestAccess"), {"status": "fullAccess"})
        made = self.request(bridge, "c", "createReminder",
                            {"calendarId": "reminders", "fields": {"title": "Kept"}})
        path = os.path.join(root, "reminders", made["reminder"]["externalId"] + ".ics")
        with open(path) as f:  # on the host
            self.assertIn("SUMMARY:Kept", f.read())

    def test_the_default_folder_is_in_the_apps_own_data(self):
        bridge = self.start()
        self.assertEqual(bridge.next()["auth"], "notDetermined")
        self.assertEqual(self.request(bridge, "a", "requestAccess"), {"status": "fullAccess"})
        self.assertTrue(os.path.isdir(os.path.join(self.sandbox.app_data, "data", "nexil",
                                                   "reminders", "reminders")))

    def test_a_root_removed_and_made_again_on_the_host_is_said(self):
        given = os.path.join(self.folder.name, "given")
        os.makedirs(os.path.join(given, "work"))
        bridge = self.start(binds=[given], NEXIL_REMINDERS_DIR=given)
        self.assertEqual(bridge.next()["auth"], "fullAccess")
        [work] = self.request(bridge, "l", "listCalendars")["calendars"]
        self.assertEqual(work["title"], "work")
        # On the host: the folder goes, and another takes its name.
        shutil.rmtree(given)
        os.makedirs(os.path.join(given, "home"))
        self.assertEqual(self.request(bridge, "l2", "listCalendars")["calendars"], [])
        said = self.stderr.next(10) or ""
        self.assertIn("was removed by another program", said)
        self.request(bridge, "l3", "listCalendars")
        self.assertIsNone(self.stderr.next(0.5))  # once


if __name__ == "__main__":
    unittest.main()
