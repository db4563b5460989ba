"""What the end-to-end tests of tasklist-bridge on a desktop's task store share: bridges
started on the store's private session (each one's standard error kept, and shown when it
falls silent), and requests that must be answered or refused."""
import tempfile
import unittest

from testlib.json_lines import BridgeProcess


class StoreCase(unittest.TestCase):
    """setUp makes self.folder (a TemporaryDirectory) and self.session (its private session)
    and sets self.source; tearDown stops the bridges first."""
    binary = None  # the tasklist-bridge to run
    timeout = 60

    def start_bridge(self, sources=None, stderr=None, binary=None, **extra):
        env = dict(self.session.env, NEXIL_REMINDERS_SOURCES=sources or self.source, **extra)
        if stderr is None:
            stderr = tempfile.TemporaryFile(dir=self.folder.name)
            self.addCleanup(stderr.close)
        bridge = BridgeProcess([binary or self.binary], env=env, stderr=stderr,
                               explain_silence=lambda: self.what_it_said(stderr))
        self.bridges.append(bridge)
        ready = bridge.next(self.timeout)
        self.assertEqual((ready["event"], ready["auth"]), ("ready", "fullAccess"))
        return bridge

    def stop_bridges(self):
        for bridge in self.bridges:
            bridge.stop()

    def what_it_said(self, stderr):
        """What the bridge wrote on standard error, and the session's own log if it has one."""
        stderr.seek(0)
        said = f"the bridge said:\n{stderr.read().decode(errors='replace')}"
        if hasattr(self.session, "log_tail"):
            said += f"\nthe store's log ends:\n{self.session.log_tail()}"
        return said

    def ok(self, bridge, request_id, cmd, params=None):
        reply = bridge.request(request_id, cmd, params, timeout=self.timeout)
        self.assertTrue(reply["ok"], reply)
        return reply["result"]

    def refused(self, bridge, request_id, cmd, params, code):
        reply = bridge.request(request_id, cmd, params, timeout=self.timeout)
        self.assertFalse(reply["ok"], reply)
        self.assertEqual(reply["error"]["code"], code, reply)
        return reply

    def reminders(self, bridge, request_id="l"):
        return self.ok(bridge, request_id, "listReminders")["reminders"]

    def wait_for_change(self, bridge, timeout=30):
        self.assertEqual(bridge.event(timeout), {"event": "storeChanged"})
