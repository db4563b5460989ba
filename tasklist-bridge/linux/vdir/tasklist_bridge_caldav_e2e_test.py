"""End-to-end: the bridge's files go through vdirsyncer to a real CalDAV server (Radicale on
127.0.0.1) and back, and every file it writes passes a strict iCalendar reader."""
import datetime
import glob
import os
import subprocess
import tempfile
import unittest

import icalendar

from testlib.json_lines import BridgeProcess
from testlib.private_caldav import PrivateCaldav

BINARY = os.environ["TASKLIST_BRIDGE"]
REAL_FILES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "ical", "testdata",
                          "real-files")

FROM_THE_SERVER = """\
BEGIN:VCALENDAR\r
VERSION:2.0\r
PRODID:-//another client//EN\r
BEGIN:VTIMEZONE\r
TZID:Europe/Berlin\r
BEGIN:STANDARD\r
DTSTART:19701025T030000\r
RRULE:FREQ=YEARLY;BYDAY=-1SU;BYMONTH=10\r
TZOFFSETFROM:+0200\r
TZOFFSETTO:+0100\r
END:STANDARD\r
BEGIN:DAYLIGHT\r
DTSTART:19700329T020000\r
RRULE:FREQ=YEARLY;BYDAY=-1SU;BYMONTH=3\r
TZOFFSETFROM:+0100\r
TZOFFSETTO:+0200\r
END:DAYLIGHT\r
END:VTIMEZONE\r
BEGIN:VTODO\r
UID:weekly@server\r
DTSTAMP:20250101T000000Z\r
SUMMARY:Weekly review\r
DUE;TZID=Europe/Berlin:20250307T170000\r
RRULE:FREQ=WEEKLY;BYDAY=FR\r
BEGIN:VALARM\r
ACTION:DISPLAY\r
DESCRIPTION:Weekly review\r
TRIGGER;RELATED=END:-PT15M\r
END:VALARM\r
END:VTODO\r
END:VCALENDAR\r
"""


# The due dates the server holds for the reminders created with these titles.
SERVER_DUES = {
    "Berlin": {"y": 2025, "m": 7, "d": 1, "hh": 9, "mm": 30, "ss": 0, "timeZone": "Europe/Berlin"},
    "Kolkata": {"y": 2025, "m": 7, "d": 1, "hh": 9, "mm": 30, "ss": 0, "timeZone": "Asia/Kolkata"},
    "Lord Howe": {"y": 2025, "m": 7, "d": 1, "hh": 9, "mm": 30, "ss": 0,
                  "timeZone": "Australia/Lord_Howe"},
    "all day": {"y": 2025, "m": 7, "d": 2},
    "floating": {"y": 2025, "m": 7, "d": 3, "hh": 8, "mm": 0, "ss": 0},
    "UTC": {"y": 2025, "m": 7, "d": 4, "hh": 8, "mm": 0, "ss": 0, "timeZone": "UTC"},
}

# A start and a due of two kinds, and the DTSTART the server holds.
MIXED = [
    ({"y": 2025, "m": 7, "d": 1},
     {"y": 2025, "m": 7, "d": 3, "hh": 9, "mm": 30, "ss": 0, "timeZone": "Europe/Berlin"},
     {"y": 2025, "m": 7, "d": 1, "hh": 0, "mm": 0, "ss": 0, "timeZone": "Europe/Berlin"}),
    ({"y": 2025, "m": 7, "d": 1, "hh": 15, "mm": 0, "ss": 0, "timeZone": "UTC"},
     {"y": 2025, "m": 7, "d": 3},
     {"y": 2025, "m": 7, "d": 1}),
]


def strictly_read(text):
    """The calendar as python-icalendar reads it; every VTIMEZONE observance must start at a
    local DATE-TIME, as RFC 5545 (3.6.5) and CalDAV servers require."""
    calendar = icalendar.Calendar.from_ical(text)
    for zone in calendar.walk("VTIMEZONE"):
        for observance in zone.subcomponents:
            start = observance["DTSTART"]
            assert start.params.get("VALUE") is None, text
            assert isinstance(start.dt, datetime.datetime), text
    return calendar


def server_date(todo, name):
    """A VTODO's DUE or DTSTART as the bridge's date components, as the server holds it."""
    prop = todo.get(name)
    if prop is None:
        return None
    dt = prop.dt
    if not isinstance(dt, datetime.datetime):
        return {"y": dt.year, "m": dt.month, "d": dt.day}
    date = {"y": dt.year, "m": dt.month, "d": dt.day, "hh": dt.hour, "mm": dt.minute,
            "ss": dt.second}
    zone = prop.params.get("TZID") or ("UTC" if dt.tzinfo is not None else None)
    if zone:
        date["timeZone"] = str(zone)
    return date


class CaldavRoundTrip(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory(prefix="tasklist-caldav-")
        self.caldav = PrivateCaldav(self.folder.name)
        self.caldav.start()
        self.caldav.make_task_list("tasks", "Tasks")
        self.caldav.put("tasks", "weekly.ics", FROM_THE_SERVER)
        status, output = self.caldav.vdirsyncer("discover")
        self.assertEqual(status, 0, output)
        self.assertEqual(self.caldav.vdirsyncer("metasync")[0], 0)
        self.caldav.sync()
        self.bridge = BridgeProcess([BINARY], env=dict(self.caldav.env,
                                                       NEXIL_REMINDERS_DIR=self.caldav.store),
                                    stderr=subprocess.DEVNULL)
        self.assertEqual(self.bridge.next()["auth"], "fullAccess")

    def tearDown(self):
        self.bridge.stop()
        self.caldav.stop()
        self.folder.cleanup()

    def request(self, request_id, cmd, params=None):
        reply = self.bridge.request(request_id, cmd, params)
        self.assertTrue(reply["ok"], reply)
        return reply["result"]

    def server_task(self, uid):
        for name in self.caldav.items("tasks"):
            status, text = self.caldav.get("tasks", name)
            self.assertEqual(status, 200)
            calendar = strictly_read(text)
            for todo in calendar.walk("VTODO"):
                if str(todo["UID"]) == uid:
                    return name, text, todo
        return None

    def test_tasks_go_to_the_server_and_come_back(self):
        [tasks] = self.request("l", "listCalendars")["calendars"]
        self.assertEqual((tasks["title"], tasks["sourceType"]), ("Tasks", "calDAV"))
        [weekly] = self.request("r", "listReminders")["reminders"]
        self.assertEqual(weekly["recurrence"]["frequency"], "weekly")
        self.assertEqual(weekly["alarms"][0]["relativeOffset"], -900)
        self.assertEqual(weekly["dueDate"]["timeZone"], "Europe/Berlin")

        dates = {
            "Berlin": {"y": 2025, "m": 7, "d": 1, "hh": 9, "mm": 30, "timeZone": "Europe/Berlin"},
            "Kolkata": {"y": 2025, "m": 7, "d": 1, "hh": 9, "mm": 30, "timeZone": "Asia/Kolkata"},
            "Lord Howe": {"y": 2025, "m": 7, "d": 1, "hh": 9, "mm": 30,
                          "timeZone": "Australia/Lord_Howe"},
            "all day": {"y": 2025, "m": 7, "d": 2},
            "floating": {"y": 2025, "m": 7, "d": 3, "hh": 8},
            "UTC": {"y": 2025, "m": 7, "d": 4, "hh": 8, "timeZone": "UTC"},
        }
        created = {}
        for i, (title, due) in enumerate(dates.items()):
            created[title] = self.request(f"c{i}", "createReminder", {
                "calendarId": tasks["id"], "fields": {"title": title, "dueDate": due}})["reminder"]
        for path in glob.glob(os.path.join(self.caldav.store, "*", "*.ics")):
            with open(path) as f:
                strictly_read(f.read())
        self.caldav.sync()  # a server that refused a file would fail the sync

        for title, reminder in created.items():
            found = self.server_task(reminder["externalId"])
            self.assertIsNotNone(found, title)
            self.assertEqual(str(found[2]["SUMMARY"]), title)
            self.assertEqual(server_date(found[2], "DUE"), SERVER_DUES[title], found[1])

        # A start of the other kind than its due: on the server in the due's kind, and back
        # through the bridge as it was sent.
        for i, (start, due, on_server) in enumerate(MIXED):
            sent = {"title": f"mixed {i}", "startDate": start, "dueDate": due}
            mixed = self.request(f"m{i}", "createReminder", {"calendarId": tasks["id"],
                                                             "fields": sent})["reminder"]
            self.caldav.sync()
            _, text, todo = self.server_task(mixed["externalId"])
            self.assertEqual(server_date(todo, "DTSTART"), on_server, text)
            self.assertEqual(server_date(todo, "DUE"), dict(due, ss=0) if "hh" in due else due,
                             text)
            got = self.request(f"mg{i}", "getReminder", {"id": mixed["id"]})["reminder"]
            self.assertEqual(got["startDate"], dict(start, hasTime="hh" in start))

        # The recurring task changed through the bridge, the change on the server.
        self.request("u", "updateReminder", {"id": weekly["id"], "allowRecurring": True,
                                             "fields": {"title": "Weekly review, longer"}})
        self.caldav.sync()
        _, text, todo = self.server_task("weekly@server")
        self.assertEqual(str(todo["SUMMARY"]), "Weekly review, longer")
        self.assertIn("RRULE:FREQ=WEEKLY;BYDAY=FR", text)
        self.assertIn("TRIGGER;RELATED=END:-PT15M", text)

        # A change on the server comes to the bridge, which says so.
        self.bridge.events.clear()
        name, text, _ = self.server_task(created["floating"]["externalId"])
        self.caldav.put("tasks", name, text.replace("SUMMARY:floating", "SUMMARY:moved on the server"))
        self.caldav.sync()
        self.assertEqual(self.bridge.event(), {"event": "storeChanged"})
        got = self.request("g", "getReminder", {"id": created["floating"]["id"]})["reminder"]
        self.assertEqual(got["title"], "moved on the server")
        self.assertEqual(got["dueDate"], {"hasTime": True, "y": 2025, "m": 7, "d": 3, "hh": 8,
                                          "mm": 0, "ss": 0})

        # A deletion through the bridge goes to the server.
        self.request("d", "deleteReminder", {"id": created["UTC"]["id"]})
        self.caldav.sync()
        self.assertIsNone(self.server_task(created["UTC"]["externalId"]))


# The real files Radicale refuses as they are (400), and why: the VTIMEZONE their producer
# wrote has observances without a DTSTART, which RFC 5545 requires and Radicale's parser
# (vobject) cannot do without ("mandatory DTSTART not found").
NO_OBSERVANCE_START = "a VTIMEZONE observance without DTSTART"
REFUSED_BY_THE_SERVER = {
    "apple-ical-1.5-a.ics": NO_OBSERVANCE_START,
    "apple-ical-1.5-b.ics": NO_OBSERVANCE_START,
    "apple-ical-1.5-c.ics": NO_OBSERVANCE_START,
    "apple-ical-1.5-d.ics": NO_OBSERVANCE_START,
    "kde-hand-crafted-a.ics": NO_OBSERVANCE_START,
    "kde-hand-crafted-b.ics": NO_OBSERVANCE_START,
}


class RealFilesThroughTheServer(unittest.TestCase):
    """Other programs' task files, as the server holds them, edited through the bridge: the
    server takes every file the bridge writes back."""

    def setUp(self):
        self.folder = tempfile.TemporaryDirectory(prefix="tasklist-caldav-real-")
        self.caldav = PrivateCaldav(self.folder.name)
        self.caldav.start()
        self.addCleanup(self.folder.cleanup)
        self.addCleanup(self.caldav.stop)
        self.caldav.make_task_list("tasks", "Tasks")

    def test_every_edited_file_is_taken_by_the_server(self):
        taken, refused = [], {}
        for name in sorted(os.listdir(REAL_FILES)):
            if not name.endswith(".ics"):
                continue
            with open(os.path.join(REAL_FILES, name), newline="") as f:
                text = f.read()
            status, body = self.caldav.request("PUT", f"/user/tasks/{name}", text,
                                               {"Content-Type": "text/calendar"})
            if status in (201, 204):
                taken.append(name)
            else:
                refused[name] = status
        self.assertEqual(refused, {name: 400 for name in REFUSED_BY_THE_SERVER})
        self.assertEqual(self.caldav.vdirsyncer("discover")[0], 0)
        self.caldav.sync()
        bridge = BridgeProcess([BINARY], env=dict(self.caldav.env,
                                                  NEXIL_REMINDERS_DIR=self.caldav.store),
                               stderr=subprocess.DEVNULL)
        self.addCleanup(bridge.stop)
        self.assertEqual(bridge.next()["auth"], "fullAccess")

        def request(request_id, cmd, params):
            reply = bridge.request(request_id, cmd, params)
            self.assertTrue(reply["ok"], (reply, params))
            return reply["result"]

        reminders = request("l", "listReminders", {})["reminders"]
        self.assertEqual(len(reminders), len(taken))
        for i, reminder in enumerate(reminders):
            request(f"u{i}", "updateReminder", {
                "id": reminder["id"], "allowRecurring": True,
                "fields": {"title": f"edited {i}", "notes": "one\ntwo", "priority": 3,
                           "isCompleted": not reminder["isCompleted"]}})
            if reminder.get("startDate"):  # a DURATION counts from it
                request(f"s{i}", "updateReminder", {"id": reminder["id"], "allowRecurring": True,
                                                    "fields": {"startDate": None}})
        self.caldav.sync()  # a file the server refused would fail the sync

        # The server holds what the bridge says: the titles, no start, the due dates.
        edited = {r["externalId"]: r for r in request("l2", "listReminders", {})["reminders"]}
        titles = set()
        for name in self.caldav.items("tasks"):
            status, text = self.caldav.get("tasks", name)
            self.assertEqual(status, 200)
            for todo in strictly_read(text).walk("VTODO"):
                titles.add(str(todo["SUMMARY"]))
                self.assertFalse("DUE" in todo and "DURATION" in todo, text)
                self.assertNotIn("DTSTART", todo, text)
                due = edited[str(todo["UID"])]["dueDate"]
                if due is not None:
                    due = {k: v for k, v in due.items() if k != "hasTime"}
                self.assertEqual(server_date(todo, "DUE"), due, text)
        self.assertEqual(titles, {f"edited {i}" for i in range(len(reminders))})


if __name__ == "__main__":
    unittest.main()
