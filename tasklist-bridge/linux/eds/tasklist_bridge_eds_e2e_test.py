"""End-to-end: the real tasklist-bridge on a private evolution-data-server, with another
EDS client (as GNOME's apps are) writing behind its back."""
import os
import signal
import tempfile
import time
import unittest

from testlib import private_eds
from testlib.json_lines import BridgeProcess
from testlib.store_case import StoreCase

BINARY = os.environ["TASKLIST_BRIDGE"]
PERSONAL = "eds:system-task-list"
TASK = ("BEGIN:VTODO\r\nUID:{uid}\r\nSUMMARY:{summary}\r\n"
        "DUE;TZID=Europe/Berlin:20250307T093000\r\nEND:VTODO\r\n")


@unittest.skipUnless(private_eds.available(), "evolution-data-server is not installed")
class EdsCase(StoreCase):
    binary = BINARY
    source = "eds"

    def setUp(self):
        self.folder = tempfile.TemporaryDirectory(prefix="tasklist-eds-")
        self.eds = self.session = private_eds.PrivateEds(self.folder.name)
        self.eds.start()
        self.bridges = []

    def tearDown(self):
        self.stop_bridges()
        self.eds.stop()
        self.folder.cleanup()

    def wait_for_change(self, bridge, timeout=15):
        super().wait_for_change(bridge, timeout)

    def test_every_command_on_a_desktop_list(self):
        self.eds.client({"do": "add_task", "list": "system-task-list",
                         "ical": TASK.format(uid="seeded@test", summary="Seeded")})
        bridge = self.start_bridge()
        [personal] = self.ok(bridge, "c", "listCalendars")["calendars"]
        self.assertEqual((personal["id"], personal["title"], personal["sourceType"],
                          personal["allowsContentModifications"]),
                         (PERSONAL, "Personal", "local", True))
        [seeded] = self.reminders(bridge)
        self.assertEqual((seeded["title"], seeded["externalId"], seeded["dueDate"]["timeZone"]),
                         ("Seeded", "seeded@test", "Europe/Berlin"))

        made = self.ok(bridge, "n", "createReminder", {
            "calendarId": PERSONAL,
            "fields": {"title": "From the bridge", "notes": "line 1\nline 2", "priority": 1,
                       "dueDate": {"y": 2026, "m": 12, "d": 24}}})["reminder"]
        [text] = [t for t in self.eds.client({"do": "tasks", "list": "system-task-list"})[0]
                  ["tasks"] if made["externalId"] in t]
        self.assertIn("SUMMARY:From the bridge", text)
        self.assertIn("DUE;VALUE=DATE:20261224", text)

        changed = self.ok(bridge, "u", "updateReminder",
                          {"id": made["id"], "fields": {"title": "Changed"}})["reminder"]
        self.assertEqual(changed["title"], "Changed")
        self.assertGreater(changed["lastModified"], made["lastModified"])
        self.assertEqual(self.ok(bridge, "g", "getReminder", {"id": made["id"]})["reminder"],
                         changed)
        self.assertEqual(self.ok(bridge, "d", "deleteReminder", {"id": made["id"]}),
                         {"deleted": True})
        tasks = self.eds.client({"do": "tasks", "list": "system-task-list"})[0]["tasks"]
        self.assertEqual([made["externalId"] in t for t in tasks], [False])

    def test_a_start_and_a_due_of_two_kinds_are_kept_as_sent(self):
        bridge = self.start_bridge()
        start = {"hasTime": False, "y": 2026, "m": 12, "d": 20}
        due = {"hasTime": True, "y": 2026, "m": 12, "d": 24, "hh": 9, "mm": 30, "ss": 0,
               "timeZone": "Europe/Berlin"}
        made = self.ok(bridge, "n", "createReminder", {
            "calendarId": PERSONAL,
            "fields": {"title": "Mixed", "startDate": start, "dueDate": due}})["reminder"]
        [text] = [t for t in self.eds.client({"do": "tasks", "list": "system-task-list"})[0]
                  ["tasks"] if made["externalId"] in t]
        # The task EDS holds has its start in the due's kind, the start as sent beside it.
        self.assertIn("DTSTART;TZID=Europe/Berlin:20261220T000000", text)
        self.assertIn("X-NEXIL-START-COMPONENTS:y=2026 m=12 d=20", text)
        # Read afresh from EDS by another bridge: as sent.
        [again] = self.reminders(self.start_bridge(), "l2")
        self.assertEqual((again["startDate"], again["dueDate"]), (start, due))

    def test_a_write_after_another_clients_edit_in_the_same_second_is_refused(self):
        # EDS's LAST-MODIFIED has whole seconds; the edits here come within one.
        [answer] = self.eds.client({"do": "add_task", "list": "system-task-list",
                                    "ical": TASK.format(uid="raced@test", summary="Before")})
        bridge = self.start_bridge()
        [read] = self.reminders(bridge)
        for request_id, cmd, params, summary in (
                ("u", "updateReminder", {"fields": {"title": "Ours"}}, "Theirs"),
                ("d", "deleteReminder", {}, "Theirs again")):
            self.eds.client({"do": "edit_task", "list": "system-task-list",
                             "uid": answer["uid"], "summary": summary})
            reply = bridge.request(request_id, cmd, dict(
                params, id=read["id"], expectedLastModified=read["lastModified"]), timeout=60)
            self.assertEqual(reply["error"]["code"], "conflict", reply)
            [text] = self.eds.client({"do": "tasks", "list": "system-task-list"})[0]["tasks"]
            self.assertIn("SUMMARY:" + summary, text)
        # Read again, the change goes through.
        [task] = self.reminders(bridge, "again")
        self.assertEqual(task["title"], "Theirs again")
        self.assertGreater(task["lastModified"], read["lastModified"])
        self.ok(bridge, "u2", "updateReminder", {"id": task["id"], "fields": {"title": "Ours"},
                                                 "expectedLastModified": task["lastModified"]})

    def test_a_task_another_client_removed_a_moment_ago_is_gone_at_once(self):
        # Asked before EDS's signal of the removal comes: EDS's "not found" is
        # a task gone, not a read that failed.
        [answer] = self.eds.client({"do": "add_task", "list": "system-task-list",
                                    "ical": TASK.format(uid="gone@test", summary="Gone")})
        stderr = tempfile.TemporaryFile(dir=self.folder.name)
        self.addCleanup(stderr.close)
        bridge = self.start_bridge(stderr=stderr)
        [read] = self.reminders(bridge)
        self.eds.client({"do": "remove_task", "list": "system-task-list", "uid": answer["uid"]})
        self.refused(bridge, "g", "getReminder", {"id": read["id"]}, "notFound")
        self.assertEqual(self.reminders(bridge, "l2"), [])
        self.stop_bridges()
        stderr.seek(0)
        self.assertNotIn(b"cannot read", stderr.read())

    def test_a_read_only_list_refuses_every_write(self):
        [made] = self.eds.client({"do": "add_list", "name": "Archive", "read_only": True})
        bridge = self.start_bridge()
        lists = {c["title"]: c for c in self.ok(bridge, "c", "listCalendars")["calendars"]}
        self.assertFalse(lists["Archive"]["allowsContentModifications"])
        reply = bridge.request("n", "createReminder", {
            "calendarId": "eds:" + made["uid"], "fields": {"title": "Refused"}}, timeout=60)
        self.assertEqual(reply["error"]["code"], "readOnlyCalendar", reply)
        self.assertEqual(self.eds.client({"do": "tasks", "list": made["uid"]})[0]["tasks"], [])

    def test_lists_and_tasks_changed_by_another_client_are_told(self):
        bridge = self.start_bridge()
        self.assertEqual(self.reminders(bridge), [])
        [made] = self.eds.client({"do": "add_list", "name": "Groceries"})
        self.wait_for_change(bridge)
        titles = [c["title"] for c in self.ok(bridge, "c", "listCalendars")["calendars"]]
        self.assertEqual(sorted(titles), ["Groceries", "Personal"])
        [milk] = self.eds.client({"do": "add_task", "list": made["uid"],
                                  "ical": TASK.format(uid="milk@test", summary="Milk")})
        self.wait_for_change(bridge)
        self.assertEqual([r["title"] for r in self.reminders(bridge, "l2")], ["Milk"])
        self.eds.client({"do": "edit_task", "list": made["uid"], "uid": milk["uid"],
                         "summary": "Oat milk"})
        self.wait_for_change(bridge)
        self.assertEqual([r["title"] for r in self.reminders(bridge, "l3")], ["Oat milk"])
        self.eds.client({"do": "remove_task", "list": made["uid"], "uid": milk["uid"]})
        self.wait_for_change(bridge)
        self.assertEqual(self.reminders(bridge, "l4"), [])
        self.eds.client({"do": "remove_list", "uid": made["uid"]})
        self.wait_for_change(bridge)
        titles = [c["title"] for c in self.ok(bridge, "c2", "listCalendars")["calendars"]]
        self.assertEqual(titles, ["Personal"])

    def test_a_calendar_factory_that_dies_is_followed_again(self):
        bridge = self.start_bridge()
        self.assertEqual(self.reminders(bridge), [])
        pid = self.eds.factory_pid()
        self.assertIsNotNone(pid)
        os.kill(pid, signal.SIGKILL)
        self.wait_for_change(bridge)
        # The bus starts the factory again on the next call.
        deadline = time.monotonic() + 30
        while True:
            reply = bridge.request("n", "createReminder", {
                "calendarId": PERSONAL, "fields": {"title": "After"}}, timeout=60)
            if reply["ok"] or time.monotonic() > deadline:
                break
            time.sleep(0.2)
        self.assertTrue(reply["ok"], reply)
        self.assertEqual([r["title"] for r in self.reminders(bridge, "l2")], ["After"])

    def test_a_registry_that_answers_late_is_used_from_then_on(self):
        # The registry cannot be had at start (here: the session bus is not up yet; since
        # evolution-data-server 3.58 also while the registry has no owner on the bus).
        late = private_eds.PrivateEds(os.path.join(self.folder.name, "late"))
        self.addCleanup(late.stop)
        with tempfile.TemporaryFile() as err:
            bridge = BridgeProcess([BINARY], env=dict(late.env, NEXIL_REMINDERS_SOURCES="eds"),
                                   stderr=err)
            self.bridges.append(bridge)
            self.assertEqual(bridge.next(60)["auth"], "fullAccess")
            for request_id in ("c1", "c2"):
                self.assertEqual(self.ok(bridge, request_id, "listCalendars")["calendars"], [])
            late.start()
            late.client({"do": "add_task", "list": "system-task-list",
                         "ical": TASK.format(uid="late@test", summary="Late")})
            calendars = self.ok(bridge, "c3", "listCalendars")["calendars"]
            self.assertIn(PERSONAL, [c["id"] for c in calendars])
            self.assertEqual([r["title"] for r in self.reminders(bridge)], ["Late"])
            self.assertEqual(bridge.close_input(), 0)
            err.seek(0)
            told = [line for line in err.read().decode().splitlines() if "does not answer" in line]
        self.assertEqual(len(told), 1, told)

    def test_both_sources_at_once(self):
        store = os.path.join(self.folder.name, "store")
        os.makedirs(os.path.join(store, "home"))
        bridge = self.start_bridge(sources="eds,vdir", NEXIL_REMINDERS_DIR=store)
        ids = [c["id"] for c in self.ok(bridge, "c", "listCalendars")["calendars"]]
        self.assertEqual(ids, ["home", PERSONAL])
        made = self.ok(bridge, "n", "createReminder",
                       {"calendarId": "home", "fields": {"title": "Moves"}})["reminder"]
        moved = self.ok(bridge, "u", "updateReminder",
                        {"id": made["id"], "fields": {"calendarId": PERSONAL}})["reminder"]
        self.assertEqual((moved["calendarId"], moved["title"]), (PERSONAL, "Moves"))
        self.assertEqual(os.listdir(os.path.join(store, "home")), [])
        self.assertEqual([r["title"] for r in self.reminders(bridge)], ["Moves"])


if __name__ == "__main__":
    unittest.main()
