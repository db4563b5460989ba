"""End-to-end: the real tasklist-bridge on a private Akonadi (KDE's PIM store) with folder
resources, and a second bridge as another Akonadi client writing behind its back."""
import json
import os
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

from testlib import private_akonadi
from testlib.json_lines import BridgeProcess
from testlib.store_case import StoreCase

BINARY = os.environ["TASKLIST_BRIDGE"]
# A recurring task as another program wrote it; the folder resource names its files by UID.
WEEKLY = ("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Test//EN\r\nBEGIN:VTODO\r\n"
          "UID:weekly@test\r\nDTSTAMP:20250301T100000Z\r\nSUMMARY:Weekly\r\n"
          "DUE;VALUE=DATE:20251224\r\nRRULE:FREQ=WEEKLY\r\nEND:VTODO\r\nEND:VCALENDAR\r\n")


@unittest.skipUnless(private_akonadi.available(), "Akonadi's server is not installed")
class AkonadiCase(StoreCase):
    binary = BINARY
    source = "akonadi"

    def setUp(self):
        self.folder = tempfile.TemporaryDirectory(prefix="tasklist-akonadi-")
        self.akonadi = self.session = private_akonadi.PrivateAkonadi(self.folder.name)
        self.akonadi.start()
        self.tasks = os.path.join(self.folder.name, "tasks")
        self.akonadi.add_folder_list(self.tasks, "Home tasks")
        self.bridges = []

    def tearDown(self):
        self.stop_bridges()
        self.akonadi.stop()
        self.folder.cleanup()

    def calendars(self, bridge, request_id="c"):
        return {c["title"]: c for c in self.ok(bridge, request_id, "listCalendars")["calendars"]}

    def wait_for_lists(self, bridge, *titles):
        """The resources' collections appear once they have synced their folders."""
        deadline = time.monotonic() + 60
        while True:
            found = self.calendars(bridge)
            if all(t in found for t in titles) or time.monotonic() > deadline:
                self.assertTrue(all(t in found for t in titles),
                                f"{found}; {bridge.explain_silence()}")
                return found
            time.sleep(0.1)

    def files(self, folder=None):
        """The task files the folder resource keeps: its items' texts by name."""
        folder = folder or self.tasks
        texts = {}
        for name in os.listdir(folder):
            if name.endswith("~") or name == "WARNING_README.txt":
                continue
            with open(os.path.join(folder, name), encoding="utf-8") as f:
                texts[name] = f.read()
        return texts

    def wait_for_files(self, count, folder=None):
        """The resource writes its folder a little after Akonadi took the change."""
        deadline = time.monotonic() + 30
        while len(self.files(folder)) != count and time.monotonic() < deadline:
            time.sleep(0.05)
        return self.files(folder)

    def test_every_command_on_a_folder_list(self):
        bridge = self.start_bridge()
        home = self.wait_for_lists(bridge, "Home tasks")["Home tasks"]
        self.assertTrue(home["id"].startswith("akonadi:"), home)
        self.assertEqual((home["sourceTitle"], home["sourceType"], home["allowsContentModifications"]),
                         ("Home tasks", "local", True))
        self.assertEqual(self.reminders(bridge), [])

        made = self.ok(bridge, "n", "createReminder", {
            "calendarId": home["id"],
            "fields": {"title": "From the bridge", "notes": "line 1\nline 2", "priority": 1,
                       "dueDate": {"y": 2026, "m": 12, "d": 24}}})["reminder"]
        self.assertTrue(made["id"].startswith("akonadi-"), made)
        [text] = self.wait_for_files(1).values()
        self.assertIn("SUMMARY:From the bridge", text)
        self.assertIn(made["externalId"], text)
        self.assertIn("DUE;VALUE=DATE:20261224", text)
        [listed] = self.reminders(bridge, "l2")
        self.assertEqual(listed, made)

        changed = self.ok(bridge, "u", "updateReminder",
                          {"id": made["id"], "fields": {"title": "Changed"},
                           "expectedLastModified": made["lastModified"]})["reminder"]
        self.assertEqual((changed["title"], changed["notes"]), ("Changed", "line 1\nline 2"))
        self.assertGreater(changed["lastModified"], made["lastModified"])
        self.assertEqual(self.ok(bridge, "g", "getReminder", {"id": made["id"]})["reminder"],
                         changed)
        # Read afresh by another bridge: as saved. (Its lastModified is Akonadi's stamp, which
        # the resource's own write-back of the file may have moved since.)
        [again] = self.reminders(self.start_bridge(), "l3")
        self.assertEqual(dict(again, lastModified=None), dict(changed, lastModified=None))

        self.assertEqual(self.ok(bridge, "d", "deleteReminder", {"id": made["id"]}),
                         {"deleted": True})
        self.assertEqual(self.reminders(bridge, "l4"), [])
        self.assertEqual(self.wait_for_files(0), {})

    def test_moves_between_lists_and_sources(self):
        self.akonadi.add_folder_list(os.path.join(self.folder.name, "work"), "Work tasks")
        store = os.path.join(self.folder.name, "vdir")
        os.makedirs(os.path.join(store, "files"))
        bridge = self.start_bridge(sources="akonadi,vdir", NEXIL_REMINDERS_DIR=store)
        lists = self.wait_for_lists(bridge, "Home tasks", "Work tasks", "files")
        made = self.ok(bridge, "n", "createReminder", {
            "calendarId": lists["Home tasks"]["id"], "fields": {"title": "Travels"}})["reminder"]
        made_in = "Home tasks"
        folders = {"Home tasks": self.tasks, "Work tasks": os.path.join(self.folder.name, "work"),
                   "files": os.path.join(store, "files")}
        for request_id, target in (("m1", "Work tasks"), ("m2", "files"), ("m3", "Home tasks")):
            # The resource writes a new item's file a little later; an item removed before
            # it has is removed from Akonadi but its file stays (a limit of the resource).
            self.assertEqual(len(self.wait_for_files(1, folders[made_in])), 1)
            moved = self.ok(bridge, request_id, "updateReminder", {
                "id": made["id"], "fields": {"calendarId": lists[target]["id"]}})["reminder"]
            made_in = target
            self.assertEqual((moved["calendarId"], moved["title"]),
                             (lists[target]["id"], "Travels"))
            self.assertEqual([(r["calendarId"], r["title"])
                              for r in self.reminders(bridge, "l" + request_id)],
                             [(lists[target]["id"], "Travels")])
            made = moved
        self.assertEqual(os.listdir(os.path.join(store, "files")), [])
        self.assertEqual(len(self.wait_for_files(1)), 1)
        self.assertEqual(self.wait_for_files(0, os.path.join(self.folder.name, "work")), {})

    def test_a_read_only_list_refuses_every_write(self):
        archive = os.path.join(self.folder.name, "archive")
        self.akonadi.add_folder_list(archive, "Archive", read_only=True)
        bridge = self.start_bridge()
        lists = self.wait_for_lists(bridge, "Home tasks", "Archive")
        self.assertFalse(lists["Archive"]["allowsContentModifications"])
        self.refused(bridge, "n", "createReminder", {
            "calendarId": lists["Archive"]["id"], "fields": {"title": "Refused"}},
            "readOnlyCalendar")
        made = self.ok(bridge, "n2", "createReminder", {
            "calendarId": lists["Home tasks"]["id"], "fields": {"title": "Stays"}})["reminder"]
        self.refused(bridge, "m", "updateReminder", {
            "id": made["id"], "fields": {"calendarId": lists["Archive"]["id"]}},
            "readOnlyCalendar")
        self.assertEqual(self.files(archive), {})
        self.assertEqual([r["title"] for r in self.reminders(bridge)], ["Stays"])

    def test_a_recurring_reminder_is_written_only_when_allowed(self):
        seeded = os.path.join(self.folder.name, "seeded")
        os.makedirs(seeded)
        with open(os.path.join(seeded, "weekly@test"), "w", encoding="utf-8") as f:
            f.write(WEEKLY)
        self.akonadi.add_folder_list(seeded, "Seeded")
        bridge = self.start_bridge()
        self.wait_for_lists(bridge, "Seeded")
        made = self.eventually_one(bridge)
        self.assertEqual((made["title"], made["recurrence"]["frequency"]), ("Weekly", "weekly"))
        self.refused(bridge, "u", "updateReminder",
                     {"id": made["id"], "fields": {"title": "Once"}}, "recurringNotWritable")
        self.refused(bridge, "d", "deleteReminder", {"id": made["id"]}, "recurringNotWritable")
        changed = self.ok(bridge, "u2", "updateReminder", {
            "id": made["id"], "fields": {"title": "Still weekly"}, "allowRecurring": True})
        self.assertEqual(changed["reminder"]["recurrence"]["frequency"], "weekly")
        self.ok(bridge, "d2", "deleteReminder", {"id": made["id"], "allowRecurring": True})
        self.assertEqual(self.reminders(bridge), [])

    def eventually_one(self, bridge):
        """The one reminder a resource read from its folder, once it has."""
        deadline = time.monotonic() + 30
        while not (found := self.reminders(bridge, "seen")) and time.monotonic() < deadline:
            time.sleep(0.1)
        [one] = found
        return one

    def test_a_stale_write_and_a_stale_delete_between_two_bridges(self):
        ours, theirs = self.start_bridge(), self.start_bridge()
        home = self.wait_for_lists(ours, "Home tasks")["Home tasks"]
        made = self.ok(ours, "n", "createReminder", {
            "calendarId": home["id"], "fields": {"title": "Before"}})["reminder"]
        for request_id, cmd, params, title in (
                ("u", "updateReminder", {"fields": {"title": "Ours"}}, "Theirs"),
                ("d", "deleteReminder", {}, "Theirs again")):
            self.ok(theirs, "t" + request_id, "updateReminder",
                    {"id": made["id"], "fields": {"title": title}})
            self.refused(ours, request_id, cmd,
                         dict(params, id=made["id"], expectedLastModified=made["lastModified"]),
                         "conflict")
            self.assertEqual([r["title"] for r in self.reminders(theirs, "tl" + request_id)],
                             [title])
        # Read again, the change goes through.
        [task] = self.reminders(ours, "again")
        self.assertEqual(task["title"], "Theirs again")
        self.assertGreater(task["lastModified"], made["lastModified"])
        self.ok(ours, "u2", "updateReminder", {"id": task["id"], "fields": {"title": "Ours"},
                                               "expectedLastModified": task["lastModified"]})
        self.told(theirs, ["Ours"])

    def test_changes_by_another_client_are_told_and_our_own_are_not(self):
        ours, theirs = self.start_bridge(), self.start_bridge()
        home = self.wait_for_lists(ours, "Home tasks")["Home tasks"]
        self.wait_for_lists(theirs, "Home tasks")
        made = self.ok(theirs, "n", "createReminder", {
            "calendarId": home["id"], "fields": {"title": "Milk"}})["reminder"]
        self.told(ours, ["Milk"])
        for request_id, cmd, params, titles in (
                ("u", "updateReminder", {"fields": {"title": "Oat milk"}}, ["Oat milk"]),
                ("d", "deleteReminder", {}, [])):
            self.ok(theirs, request_id, cmd, dict(params, id=made["id"]))
            self.told(ours, titles)
        # Our own writes alone are not announced: once all is quiet, the one change of
        # another client's since is the one event.
        self.drain(ours)
        own = self.ok(ours, "own", "createReminder", {
            "calendarId": home["id"], "fields": {"title": "Ours"}})["reminder"]
        self.ok(ours, "own2", "updateReminder", {"id": own["id"], "fields": {"title": "Ours 2"}})
        self.ok(ours, "own3", "deleteReminder", {"id": own["id"]})
        self.ok(theirs, "mark", "createReminder", {
            "calendarId": home["id"], "fields": {"title": "Mark"}})
        self.assertEqual(self.drain(ours), (1, []))
        self.assertEqual([r["title"] for r in self.reminders(ours, "l5")], ["Mark"])

    def told(self, bridge, titles):
        """An event comes, and the bridge's list shows the titles soon after it."""
        self.wait_for_change(bridge)
        deadline = time.monotonic() + 30
        while True:
            found = sorted(r["title"] for r in self.reminders(bridge, "told"))
            if found == sorted(titles) or time.monotonic() > deadline:
                self.assertEqual(found, sorted(titles))
                return
            bridge.event(max(0.0, deadline - time.monotonic()))

    def drain(self, bridge):
        """How many storeChanged events came, and which other events, until the bridge was
        quiet for 2 s (a resource's bookkeeping after a change comes some 100 ms late)."""
        seen = bridge.events + [json.loads(line) for line in iter(lambda: bridge.reader.next(2.0),
                                                                   None)]
        bridge.events.clear()
        changes = seen.count({"event": "storeChanged"})
        return changes, [e for e in seen if e != {"event": "storeChanged"}]

    def test_akonadi_stopped_and_started_again(self):
        with tempfile.TemporaryFile() as err:
            bridge = self.start_bridge(stderr=err)
            home = self.wait_for_lists(bridge, "Home tasks")["Home tasks"]
            self.ok(bridge, "n", "createReminder",
                    {"calendarId": home["id"], "fields": {"title": "Kept"}})
            self.akonadi.stop_server()
            self.wait_for_change(bridge)
            started = time.monotonic()
            self.assertEqual(self.calendars(bridge, "c1"), {})
            self.assertEqual(self.reminders(bridge, "l1"), [])
            reply = self.refused(bridge, "n2", "createReminder",
                                 {"calendarId": home["id"], "fields": {"title": "Lost"}},
                                 "notFound")
            self.assertLess(time.monotonic() - started, 5, "answers at once, not after a wait")
            self.akonadi.start_server()
            lists = self.wait_for_lists(bridge, "Home tasks")
            self.assertEqual(lists["Home tasks"]["id"], home["id"])
            self.assertEqual([r["title"] for r in self.reminders(bridge, "l2")], ["Kept"])
            # Other clients' changes are told again.
            self.drain(bridge)
            self.ok(self.start_bridge(), "t", "createReminder",
                    {"calendarId": home["id"], "fields": {"title": "Theirs"}})
            self.told(bridge, ["Kept", "Theirs"])
            self.assertEqual(bridge.close_input(), 0)
            err.seek(0)
            said = err.read().decode()
        self.assertIn("stopped", said, reply)
        self.assertIn("runs now", said)

    def test_a_server_that_does_not_answer_loses_nothing(self):
        with tempfile.TemporaryFile() as err:
            bridge = self.start_bridge(stderr=err)
            home = self.wait_for_lists(bridge, "Home tasks")["Home tasks"]
            made = self.ok(bridge, "n", "createReminder",
                           {"calendarId": home["id"], "fields": {"title": "Kept"}})["reminder"]
            self.drain(bridge)
            server = self.akonadi.owner(private_akonadi.SERVER)
            os.kill(server, signal.SIGSTOP)
            try:
                # The first call waits 15 s for the server, the next ones not at all; what
                # was read is kept.
                self.assertEqual(
                    self.ok(bridge, "g", "getReminder", {"id": made["id"]})["reminder"], made)
                started = time.monotonic()
                self.assertEqual(self.reminders(bridge, "l1"), [made])
                self.refused(bridge, "u1", "updateReminder",
                             {"id": made["id"], "fields": {"title": "Lost"}}, "saveFailed")
                self.assertLess(time.monotonic() - started, 5, "answers at once, not after a wait")
            finally:
                os.kill(server, signal.SIGCONT)
            # Told once the server answers again, and all works as before.
            self.told(bridge, ["Kept"])
            self.ok(bridge, "u2", "updateReminder",
                    {"id": made["id"], "fields": {"title": "Kept too"},
                     "expectedLastModified": made["lastModified"]})
            self.assertEqual([r["title"] for r in self.reminders(bridge, "l2")], ["Kept too"])
            err.seek(0)
            said = err.read().decode()
        self.assertIn("does not answer", said)
        self.assertIn("answers again", said)


class AkonadiAbsentCase(unittest.TestCase):
    """Without a running Akonadi, or without the module, the source is simply not there."""

    def setUp(self):
        self.folder = tempfile.TemporaryDirectory(prefix="tasklist-akonadi-")
        self.addCleanup(self.folder.cleanup)

    def run_bridge(self, env, binary=BINARY):
        with tempfile.TemporaryFile() as err:
            bridge = BridgeProcess([binary], env=env, stderr=err)
            try:
                self.assertEqual(bridge.next(60)["event"], "ready")
                reply = bridge.request("c", "listCalendars", timeout=60)
                self.assertEqual(reply, {"id": "c", "ok": True, "result": {"calendars": []}})
                self.assertEqual(bridge.close_input(), 0)
            finally:
                bridge.stop()
            err.seek(0)
            return err.read().decode()

    @unittest.skipUnless(private_akonadi.available(), "Akonadi's server is not installed")
    def test_a_bridge_never_starts_akonadi(self):
        # A desktop's bus, which would start Akonadi's control on any call to its name.
        akonadi = private_akonadi.PrivateAkonadi(self.folder.name, activation=True)
        akonadi.start_bus()
        self.addCleanup(akonadi.stop)
        empty = os.path.join(self.folder.name, "empty")
        os.makedirs(empty)
        # Every source by default, as the app starts it; Akonadi is looked for because its
        # settings folder exists.
        env = dict(akonadi.env, NEXIL_REMINDERS_DIR=empty)
        env.pop("NEXIL_REMINDERS_SOURCES", None)
        said = self.run_bridge(env)
        self.assertIn("Akonadi) is not running", said)
        self.assertEqual(akonadi.names(private_akonadi.SERVER), [])

    @unittest.skipUnless(private_akonadi.available(), "Akonadi's server is not installed")
    def test_a_server_started_later_is_used_from_then_on(self):
        akonadi = private_akonadi.PrivateAkonadi(self.folder.name)
        akonadi.start_bus()
        self.addCleanup(akonadi.stop)
        bridge = BridgeProcess([BINARY], env=dict(akonadi.env, NEXIL_REMINDERS_SOURCES="akonadi"),
                               stderr=subprocess.DEVNULL)
        self.addCleanup(bridge.stop)
        self.assertEqual(bridge.next(60)["event"], "ready")
        self.assertEqual(bridge.request("c", "listCalendars", timeout=60)["result"],
                         {"calendars": []})
        akonadi.start_server()
        akonadi.add_folder_list(os.path.join(self.folder.name, "tasks"), "Later")
        deadline = time.monotonic() + 60
        while True:
            calendars = bridge.request("c2", "listCalendars", timeout=60)["result"]["calendars"]
            if calendars or time.monotonic() > deadline:
                break
            bridge.event(max(0.0, deadline - time.monotonic()))
        self.assertEqual([c["title"] for c in calendars], ["Later"])

    def test_without_the_module_one_line_says_why(self):
        lonely = os.path.join(self.folder.name, "bin")
        os.makedirs(lonely)
        binary = shutil.copy(BINARY, lonely)
        empty = os.path.join(self.folder.name, "empty")
        os.makedirs(empty)
        env = dict(os.environ, NEXIL_REMINDERS_SOURCES="akonadi,vdir", NEXIL_REMINDERS_DIR=empty,
                   DBUS_SESSION_BUS_ADDRESS="unix:path=/nonexistent")
        said = self.run_bridge(env, binary)
        told = [line for line in said.splitlines() if "Akonadi" in line]
        self.assertEqual(len(told), 1, said)
        self.assertIn("tasklist-bridge-akonadi.so", told[0])


if __name__ == "__main__":
    unittest.main()
