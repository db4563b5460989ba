"""Runs every example of protocol.md against the programs and compares the lines byte for byte,
but for the values that differ from run to run (lastModified, osVersion, sourceId)."""
import os
import re
import subprocess
import tempfile
import unittest

from testlib.lines import LineReader, stop

HERE = os.path.dirname(os.path.abspath(__file__))
VARYING = ("lastModified", "osVersion", "sourceId")
BINARIES = {name: os.environ[name.upper().replace("-", "_")]
            for name in ("notebook-bridge", "tasklist-bridge", "capture-watch")}

TASK = """\
BEGIN:VCALENDAR\r
VERSION:2.0\r
PRODID:-//example//EN\r
BEGIN:VTODO\r
UID:milk@example.org\r
CREATED:20250301T100000Z\r
SUMMARY:Buy milk\r
DESCRIPTION:semi-skimmed\r
PRIORITY:1\r
DUE;TZID=Europe/Berlin:20250307T093000\r
RRULE:FREQ=WEEKLY;BYDAY=FR\r
BEGIN:VALARM\r
ACTION:DISPLAY\r
TRIGGER;RELATED=END:-PT15M\r
END:VALARM\r
END:VTODO\r
END:VCALENDAR\r
"""


def examples():
    """(title, [(direction, line)]) of each example in protocol.md."""
    with open(os.path.join(HERE, "protocol.md")) as f:
        text = f.read()
    found = []
    for match in re.finditer(r"<!-- example: (.*?) -->\n```\n(.*?)```", text, re.S):
        lines = [(line[0], line[2:]) for line in match.group(2).splitlines()]
        found.append((match.group(1), lines))
    return found


def with_varying_values_of(actual, expected):
    for key in VARYING:
        value = re.search(f'"{key}":("[^"]*"|null)', actual)
        if value:
            expected = re.sub(f'"{key}":("[^"]*"|null)', f'"{key}":' + value.group(1), expected)
    return expected


class Examples(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory(prefix="protocol-")
        self.addCleanup(self.folder.cleanup)

    def environment(self, title):
        env = dict(os.environ, DBUS_SYSTEM_BUS_ADDRESS="unix:path=/nonexistent/bus",
                   PULSE_SERVER="unix:/nonexistent/native")
        if "store" in title:
            store = os.path.join(self.folder.name, "store")
            os.makedirs(os.path.join(store, "home"))
            with open(os.path.join(store, "home", "displayname"), "w") as f:
                f.write("Home\n")
            with open(os.path.join(store, "home", "color"), "w") as f:
                f.write("#8040FF")
            with open(os.path.join(store, "home", "milk.ics"), "w") as f:
                f.write(TASK)
            env["NEXIL_REMINDERS_DIR"] = store
        return env

    def test_every_example_is_what_the_program_does(self):
        found = examples()
        self.assertEqual(len(found), 3)
        for title, lines in found:
            with self.subTest(title):
                program = title.split(",")[0]
                proc = subprocess.Popen([BINARIES[program]], env=self.environment(title),
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.DEVNULL)
                reader = LineReader(proc.stdout)
                try:
                    for direction, line in lines:
                        if direction == "→":
                            proc.stdin.write(line.encode() + b"\n")
                            proc.stdin.flush()
                        else:
                            actual = reader.next(30)
                            self.assertIsNotNone(actual, line)
                            self.assertEqual(actual, with_varying_values_of(actual, line))
                finally:
                    stop(proc)


if __name__ == "__main__":
    unittest.main()
