"""End-to-end: the real tasklist-bridge on a temporary iCalendar store, with todoman as a peer."""
import json
import os
import subprocess
import tempfile
import unittest

from testlib.json_lines import BridgeProcess

BINARY = os.environ["TASKLIST_BRIDGE"]
TODOMAN = ["/usr/bin/python3", "-m", "todoman"]


class TodomanStoreCase(unittest.TestCase):
    """A temporary store with lists Home and Work, todoman configured on it, and bridges on it."""

    def setUp(self):
        self.folder = tempfile.TemporaryDirectory(prefix="tasklist-")
        self.store = os.path.join(self.folder.name, "store")
        for folder, title in (("home", "Home"), ("work", "Work")):
            os.makedirs(os.path.join(self.store, folder))
            with open(os.path.join(self.store, folder, "displayname"), "w") as f:
                f.write(title)
        config = os.path.join(self.folder.name, "config")
        os.makedirs(os.path.join(config, "todoman"))
        with open(os.path.join(config, "todoman", "config.py"), "w") as f:
            f.write(f'path = "{self.store}/*"\n'
                    f'cache_path = "{self.folder.name}/todoman-cache.sqlite3"\n'
                    'date_format = "%Y-%m-%d"\ntime_format = "%H:%M"\ndefault_list = "Home"\n')
        self.env = dict(os.environ, XDG_CONFIG_HOME=config, NEXIL_REMINDERS_DIR=self.store)
        self.bridges = []

    def tearDown(self):
        for bridge in self.bridges:
            bridge.stop()
        self.folder.cleanup()

    def start_bridge(self, **extra_env):
        bridge = BridgeProcess([BINARY], env=dict(self.env, **extra_env),
                               stderr=subprocess.DEVNULL)
        self.bridges.append(bridge)
        ready = bridge.next()
        self.assertEqual((ready["event"], ready["auth"]), ("ready", "fullAccess"))
        return bridge

    def todoman(self, *args):
        done = subprocess.run(TODOMAN + list(args), env=self.env, capture_output=True, text=True,
                              stdin=subprocess.DEVNULL, timeout=60)
        self.assertEqual(done.returncode, 0, done.stderr)
        return done.stdout

    def todoman_tasks(self):
        return json.loads(self.todoman("--porcelain", "list", "--status", "ANY"))

    def reminders(self, bridge, request_id="l"):
        reply = bridge.request(request_id, "listReminders")
        self.assertTrue(reply["ok"], reply)
        return reply["result"]["reminders"]


class TasklistBridgeWithTodoman(TodomanStoreCase):
    def test_tasks_flow_both_ways(self):
        self.todoman("new", "-l", "Home", "--due", "2025-03-07", "--priority", "high", "Buy milk")
        bridge = self.start_bridge()
        [milk] = self.reminders(bridge)
        self.assertEqual((milk["title"], milk["priority"], milk["calendarId"]),
                         ("Buy milk", 4, "home"))
        self.assertEqual(milk["dueDate"], {"hasTime": False, "y": 2025, "m": 3, "d": 7})
        self.assertEqual(len(milk["id"]), 32)

        created = bridge.request("c", "createReminder", {"calendarId": "work", "fields": {
            "title": "Call Ana", "notes": "about Friday", "priority": 1,
            "dueDate": {"y": 2025, "m": 4, "d": 1, "hh": 9, "mm": 30, "timeZone": "UTC"}}})
        self.assertTrue(created["ok"], created)
        by_summary = {t["summary"]: t for t in self.todoman_tasks()}
        self.assertEqual(set(by_summary), {"Buy milk", "Call Ana"})
        self.assertEqual(by_summary["Call Ana"]["list"], "Work")
        self.assertEqual(by_summary["Call Ana"]["description"], "about Friday")
        self.assertEqual(by_summary["Call Ana"]["due"], 1743499800)  # 2025-04-01T09:30Z

    def test_an_edit_by_todoman_is_announced_and_makes_a_stale_write_a_conflict(self):
        self.todoman("new", "-l", "Home", "Water plants")
        bridge = self.start_bridge()
        [plant] = self.reminders(bridge)
        self.todoman("edit", "1", "--priority", "low")
        self.assertEqual(bridge.event(), {"event": "storeChanged"})
        reply = bridge.request("u", "updateReminder", {
            "id": plant["id"], "fields": {"title": "Mine"},
            "expectedLastModified": plant["lastModified"]})
        self.assertEqual(reply["error"]["code"], "conflict")
        [after] = self.reminders(bridge, "l2")
        self.assertEqual((after["title"], after["priority"]), ("Water plants", 9))

        # Read again, the write goes through, and todoman sees it.
        reply = bridge.request("u2", "updateReminder", {
            "id": plant["id"], "fields": {"title": "Mine"},
            "expectedLastModified": after["lastModified"]})
        self.assertTrue(reply["ok"], reply)
        self.assertEqual([t["summary"] for t in self.todoman_tasks()], ["Mine"])
        self.assertEqual([t["priority"] for t in self.todoman_tasks()], [9])

    def test_every_change_of_the_folders_is_announced_once(self):
        bridge = self.start_bridge()
        changed = {"event": "storeChanged"}

        def exactly_one_event():
            self.assertEqual(bridge.event(), changed)
            self.assertIsNone(bridge.reader.next(0.3))  # and no second one

        created = bridge.request("c", "createReminder", {"calendarId": "home",
                                                         "fields": {"title": "One"}})
        exactly_one_event()
        bridge.request("u", "updateReminder", {"id": created["result"]["reminder"]["id"],
                                               "fields": {"title": "Two"}})
        exactly_one_event()
        os.makedirs(os.path.join(self.store, "garden"))
        exactly_one_event()
        with open(os.path.join(self.store, "garden", "displayname.tmp"), "w") as f:
            f.write("Garden")
        os.rename(os.path.join(self.store, "garden", "displayname.tmp"),
                  os.path.join(self.store, "garden", "displayname"))
        exactly_one_event()
        self.todoman("new", "-l", "Garden", "Dig")
        exactly_one_event()
        self.todoman("move", "-l", "Work", "2")
        exactly_one_event()
        self.todoman("delete", "--yes", "2")
        exactly_one_event()
        self.assertEqual([c["title"] for c in bridge.request("l", "listCalendars")
                          ["result"]["calendars"]], ["Garden", "Home", "Work"])

    def test_moving_a_task_between_lists_keeps_its_id(self):
        self.todoman("new", "-l", "Home", "Pack")
        bridge = self.start_bridge()
        [before] = self.reminders(bridge)
        self.todoman("move", "-l", "Work", "1")
        [after] = self.reminders(bridge, "l2")
        self.assertEqual((after["id"], after["calendarId"]), (before["id"], "work"))
        self.assertNotEqual(after["lastModified"], before["lastModified"])

    def test_bad_files_and_bad_ids_harm_nothing(self):
        self.todoman("new", "-l", "Home", "Good one")
        bad = {"empty.ics": b"", "cut.ics": b"BEGIN:VCALENDAR\r\nBEGIN:VTODO\r\nUID:x",
               "two.ics": b"BEGIN:VCALENDAR\r\nBEGIN:VTODO\r\nUID:a\r\nEND:VTODO\r\n"
                          b"BEGIN:VTODO\r\nUID:b\r\nEND:VTODO\r\nEND:VCALENDAR\r\n"}
        for name, data in bad.items():
            with open(os.path.join(self.store, "home", name), "wb") as f:
                f.write(data)
        os.symlink("/etc/passwd", os.path.join(self.store, "home", "passwd.ics"))
        bridge = self.start_bridge()
        self.assertEqual([r["title"] for r in self.reminders(bridge)], ["Good one"])
        for bad_id in ("../home/empty.ics", "/etc/passwd", "home/two.ics", "passwd.ics"):
            reply = bridge.request("g", "getReminder", {"id": bad_id})
            self.assertEqual(reply["error"]["code"], "notFound", bad_id)
            reply = bridge.request("d", "deleteReminder", {"id": bad_id})
            self.assertEqual(reply["result"], {"deleted": True, "alreadyAbsent": True})
        for name, data in bad.items():
            with open(os.path.join(self.store, "home", name), "rb") as f:
                self.assertEqual(f.read(), data)


if __name__ == "__main__":
    unittest.main()
