"""The tasklist-bridge process: start-up, framing, diagnostics and end of input."""
import fcntl
import json
import os
import subprocess
import tempfile
import time
import unittest

from testlib import input_abuse
from testlib.json_lines import BridgeProcess
from testlib.lines import LineReader, stop

BINARY = os.environ["TASKLIST_BRIDGE"]
UNPARSEABLE = "[tasklist-bridge] dropped unparseable line"
NO_ID = "[tasklist-bridge] dropped line with no id/cmd"


def pong(request_id):
    return {"id": request_id, "ok": True, "result": {"pong": True}}


class TasklistBridgeProcess(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory(prefix="tasklist-")
        os.makedirs(os.path.join(self.folder.name, "reminders"))
        env = dict(os.environ, NEXIL_REMINDERS_DIR=self.folder.name)
        self.proc = subprocess.Popen([BINARY], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, env=env)
        self.lines = LineReader(self.proc.stdout)

    def tearDown(self):
        stop(self.proc)
        self.folder.cleanup()

    def next(self):
        line = self.lines.next()
        self.assertIsNotNone(line, "no line in time")
        return json.loads(line)

    def write(self, data):
        self.proc.stdin.write(data)
        self.proc.stdin.flush()

    def test_ready_names_the_system_and_the_access_status(self):
        ready = self.next()
        self.assertEqual(set(ready), {"event", "protocol", "osVersion", "auth"})
        self.assertEqual((ready["event"], ready["protocol"], ready["auth"]),
                         ("ready", 1, "fullAccess"))
        self.assertTrue(ready["osVersion"])

    def test_the_pipe_to_the_parent_is_widened_for_long_replies(self):
        self.next()
        self.assertEqual(fcntl.fcntl(self.proc.stdout, fcntl.F_GETPIPE_SZ), 1 << 20)

    def test_framing_on_line_feeds(self):
        self.next()
        self.write(b'{"id":"1","cmd":"ping"}\n{"id":"2","cmd":"ping"}\r\n{"id":"3",')
        self.assertEqual([self.next(), self.next()], [pong("1"), pong("2")])
        # The split request is one request once its line feed arrives: had its
        # first half been taken as a line, no pong 3 would come.
        self.write(b'"cmd":"ping"}\n{"id":"4","cmd":"ping"}\n')
        self.assertEqual([self.next(), self.next()], [pong("3"), pong("4")])

    def test_dropped_lines_are_logged_and_get_no_reply(self):
        self.next()
        self.write(b'\n[1]\n{"id":"1","cmd":"ping"} x\n\xff\n{"id":1,"cmd":"ping"}\n{"id":"1"}\n'
                   b'{"id":"4","cmd":"ping","params":[1]}\n')
        self.assertEqual(self.next(), pong("4"))
        self.proc.stdin.close()
        self.assertEqual(self.proc.wait(timeout=30), 0)
        self.assertEqual(self.proc.stderr.read().decode().splitlines(),
                         [UNPARSEABLE] * 4 + [NO_ID] * 2)

    def test_files_that_are_not_utf8_are_still_listed(self):
        self.next()
        latin1 = os.path.join(self.folder.name.encode(), b"caf\xe9")
        os.makedirs(latin1)
        with open(os.path.join(latin1, b"displayname"), "wb") as f:
            f.write(b"Caf\xe9\n")
        with open(os.path.join(latin1, b"t.ics"), "wb") as f:
            f.write(b"BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VTODO\r\nUID:t\r\n"
                    b"SUMMARY:Cr\xe8me br\xfbl\xe9e\r\nEND:VTODO\r\nEND:VCALENDAR\r\n")
        self.write(b'{"id":"c","cmd":"listCalendars"}\n{"id":"r","cmd":"listReminders"}\n')
        replies = {}
        while len(replies) < 2:
            line = self.next()
            if "id" in line:
                replies[line["id"]] = line
        self.assertIn("Caf\ufffd", [c["title"] for c in replies["c"]["result"]["calendars"]])
        self.assertEqual([r["title"] for r in replies["r"]["result"]["reminders"]],
                         ["Cr\ufffdme br\ufffdl\ufffde"])

    def replies(self, *requests):
        """Sends the requests at once; their replies by id (events are left out)."""
        self.write(b"".join(json.dumps(r).encode() + b"\n" for r in requests))
        replies = {}
        while len(replies) < len(requests):
            line = self.next()
            if "id" in line:
                replies[line["id"]] = line
        return replies

    def test_a_list_whose_name_is_not_utf8_can_be_used(self):
        self.next()
        latin1 = os.path.join(self.folder.name.encode(), b"caf\xe9")
        os.makedirs(latin1)
        listed = self.replies({"id": "l", "cmd": "listCalendars"})["l"]["result"]["calendars"]
        [cafe] = [c for c in listed if c["id"] != "reminders"]
        self.assertEqual(cafe["title"], "caf\ufffd")
        created = self.replies({"id": "c", "cmd": "createReminder", "params": {
            "calendarId": cafe["id"], "fields": {"title": "Croissant"}}})["c"]
        self.assertTrue(created["ok"], created)
        found = self.replies({"id": "r", "cmd": "listReminders",
                              "params": {"calendarIds": [cafe["id"]]}})["r"]
        self.assertEqual([r["title"] for r in found["result"]["reminders"]], ["Croissant"])
        self.assertEqual(len(os.listdir(latin1)), 1)

    def test_an_error_about_a_list_whose_title_is_not_utf8_still_comes(self):
        self.next()
        folder = os.path.join(self.folder.name, "shared")
        os.makedirs(folder)
        with open(os.path.join(folder, "displayname"), "wb") as f:
            f.write(b"Caf\xe9 list")
        os.chmod(folder, 0o555)
        try:
            reply = self.replies({"id": "c", "cmd": "createReminder", "params": {
                "calendarId": "shared", "fields": {"title": "x"}}})["c"]
        finally:
            os.chmod(folder, 0o755)
        self.assertEqual(reply["error"], {"code": "readOnlyCalendar",
                                          "message": "Caf\ufffd list is read-only"})

    def test_every_diagnostic_line_is_the_bridges_own(self):
        self.next()
        with open(os.path.join(self.folder.name, "reminders", "odd.ics"), "wb") as f:
            f.write(b"BEGIN:VCALENDAR\r\nEND:VTODO\r\nBEGIN:VTODO\r\nUID:x\r\n"
                    b"RRULE:FREQ=DAILY;BYDAY=XX\r\nEND:VTODO\r\nEND:VCALENDAR\r\n")
        self.replies({"id": "r", "cmd": "listReminders"})
        self.proc.stdin.close()
        self.assertEqual(self.proc.wait(timeout=30), 0)
        lines = self.proc.stderr.read().decode().splitlines()
        self.assertTrue(lines)
        self.assertEqual([l for l in lines if not l.startswith("[tasklist-bridge] ")], [])

    def test_changes_are_announced_and_end_of_input_exits_at_once(self):
        self.next()
        self.write(b'{"id":"c","cmd":"createReminder","params":'
                   b'{"calendarId":"reminders","fields":{"title":"Milk"}}}\n')
        got = [self.next(), self.next()]
        self.assertIn({"event": "storeChanged"}, got)
        reply = next(line for line in got if "id" in line)
        self.assertEqual(reply["result"]["reminder"]["title"], "Milk")
        # A last line without a line feed is never handled.
        self.write(b'{"id":"last","cmd":"ping"}')
        self.proc.stdin.close()
        self.assertEqual(self.proc.wait(timeout=30), 0)
        self.assertEqual(self.proc.stdout.read(), b"")


class FirstRun(unittest.TestCase):
    def test_access_creates_the_store_which_is_then_watched(self):
        with tempfile.TemporaryDirectory(prefix="tasklist-") as folder:
            root = os.path.join(folder, "not-yet")
            bridge = BridgeProcess([BINARY], env=dict(os.environ, NEXIL_REMINDERS_DIR=root),
                                   stderr=subprocess.DEVNULL)
            try:
                self.assertEqual(bridge.next()["auth"], "notDetermined")
                self.assertEqual(bridge.request("l", "listCalendars")["error"]["code"],
                                 "notAuthorized")
                self.assertEqual(bridge.request("a", "requestAccess")["result"],
                                 {"status": "fullAccess"})
                [only] = bridge.request("l2", "listCalendars")["result"]["calendars"]
                self.assertEqual(only["title"], "Reminders")
                os.makedirs(os.path.join(root, "more"))
                self.assertEqual(bridge.event(), {"event": "storeChanged"})
            finally:
                bridge.stop()


class NextStart(unittest.TestCase):
    """What a start read is kept in $XDG_CACHE_HOME for the next (the unit tests
    show what is taken from it); here, that the program keeps it there, for the
    user alone, and that the next start shows what changed meanwhile."""

    TASKS = 1000  # the least worth a cache

    def test_a_store_is_cached_for_the_next_start(self):
        with tempfile.TemporaryDirectory(prefix="tasklist-") as folder:
            store, cache = os.path.join(folder, "store"), os.path.join(folder, "cache")
            os.makedirs(os.path.join(store, "home"))
            for i in range(self.TASKS):
                with open(os.path.join(store, "home", f"{i}.ics"), "w") as f:
                    f.write("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//test//EN\r\n"
                            f"BEGIN:VTODO\r\nUID:u{i}\r\nSUMMARY:Task {i}\r\n"
                            "END:VTODO\r\nEND:VCALENDAR\r\n")
            env = dict(os.environ, NEXIL_REMINDERS_DIR=store, NEXIL_REMINDERS_SOURCES="vdir",
                       XDG_CACHE_HOME=cache)

            folder_of_caches = os.path.join(cache, "nexil", "tasklist-bridge")

            def kept():
                if not os.path.isdir(folder_of_caches):
                    return []
                return [name for name in os.listdir(folder_of_caches) if name.endswith(".cache")]

            def titles():
                bridge = BridgeProcess([BINARY], env=env, stderr=subprocess.DEVNULL)
                try:
                    bridge.next()
                    reply = bridge.request("l", "listReminders", {"limit": 2 * self.TASKS})
                    # The cache is written after the reply, on a thread of its own.
                    deadline = time.monotonic() + 10
                    while not kept() and time.monotonic() < deadline:
                        time.sleep(0.01)
                    return sorted(r["title"] for r in reply["result"]["reminders"])
                finally:
                    bridge.stop()

            first = titles()
            self.assertEqual(len(first), self.TASKS)
            [cache_file] = kept()
            self.assertEqual(os.stat(folder_of_caches).st_mode & 0o777, 0o700)
            self.assertEqual(os.stat(os.path.join(folder_of_caches, cache_file)).st_mode & 0o777, 0o600)
            with open(os.path.join(store, "home", "7.ics"), "w") as f:
                f.write("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//test//EN\r\n"
                        "BEGIN:VTODO\r\nUID:u7\r\nSUMMARY:Edited\r\nEND:VTODO\r\n"
                        "END:VCALENDAR\r\n")
            os.remove(os.path.join(store, "home", "8.ics"))
            second = titles()
            self.assertEqual(second,
                             sorted([t for t in first if t not in ("Task 7", "Task 8")] +
                                    ["Edited"]))


class AbusiveInput(input_abuse.Cases, unittest.TestCase):
    ARGV = [BINARY]
    PROBE = b'{"id":"p","cmd":"ping"}\n'
    ANSWER = '{"id":"p","ok":true,"result":{"pong":true}}'

    def setUp(self):
        self.folder = tempfile.TemporaryDirectory(prefix="tasklist-")
        self.env = dict(os.environ, NEXIL_REMINDERS_DIR=self.folder.name)

    def tearDown(self):
        self.folder.cleanup()

    def check_ready(self, first):
        ready = json.loads(first)
        self.assertEqual((ready["event"], ready["auth"]), ("ready", "fullAccess"))


if __name__ == "__main__":
    unittest.main()
