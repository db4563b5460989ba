"""Runs each program's main job against private, simulated services.

Usage: demo.py BIN_DIR
"""
import os
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import shutil  # noqa: E402
import subprocess  # noqa: E402

import json  # noqa: E402

import dbus  # noqa: E402

from testlib import private_eds  # noqa: E402
from testlib.json_lines import BridgeProcess  # noqa: E402
from testlib.lines import LineReader, stop  # noqa: E402
from testlib.private_bluez import PrivateBluez  # noqa: E402
from testlib.private_pipewire import PrivatePipewire  # noqa: E402
from testlib.private_pulse import PrivatePulse  # noqa: E402


def show(prefix, line):
    print(f"  {prefix} {line}", flush=True)


class Wire(BridgeProcess):
    """A bridge whose lines are shown exactly as they cross its pipes, in order."""

    def line_of(self, request):
        return json.dumps(request, separators=(",", ":"), ensure_ascii=False)

    def sent(self, line):
        show(">", line)

    def received(self, line):
        show("<", line)

    def show_next(self, timeout=10):
        return self.next(timeout)

    def show_until(self, request_id):
        """Shows every line up to the reply to request_id, which it returns."""
        return self.reply(request_id)

    def show_pending(self):
        """Shows the lines that come within a moment (events after the last reply)."""
        while (line := self.reader.next(0.5)) is not None:
            self.received(line)


def capture_watch_demo(bin_dir, folder):
    if shutil.which("pulseaudio"):
        print("capture-watch, on a private PulseAudio server with two silent microphones:")
        pulse = PrivatePulse(os.path.join(folder, "pulse"))
    else:
        print("capture-watch, on a private PipeWire with two silent microphones:")
        pulse = PrivatePipewire(os.path.join(folder, "pipewire"))
        pulse.kill = pulse.stop
    pulse.start()
    watch = subprocess.Popen([os.path.join(bin_dir, "capture-watch")], env=pulse.env,
                             stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    lines = LineReader(watch.stdout)
    try:
        show("<", lines.next())
        print("  (parec starts recording from the default microphone)")
        recording = pulse.record("mic1")
        show("<", lines.next())
        time.sleep(1)
        print("  (parec stops)")
        stop(recording)
        show("<", lines.next())
        watch.stdin.close()
        print(f"  (standard input closed: exit status {watch.wait(timeout=10)})")
    finally:
        stop(watch)
        pulse.kill()


def notebook_bridge_demo(bin_dir, folder):
    print("notebook-bridge, with a simulated Huion Note on a private bus that mocks BlueZ:")
    bluez = PrivateBluez(os.path.join(folder, "bluez"))
    bridge = None
    try:
        bluez.start_bus()
        bluez.start_mock()
        bluez.mock.AddAdapter("hci0", "00:1A:7D:DA:71:13", True)
        device = bluez.mock.AddNotebook("hci0", "C0:FF:EE:00:00:01", "Huion Note X10",
                                        dbus.UInt16(247))
        bridge = Wire([os.path.join(bin_dir, "notebook-bridge")], bluez.env)
        bridge.show_next()

        def ask(request_id, cmd, params=None, before_reply=None):
            bridge.send(request_id, cmd, params)
            if before_reply:
                before_reply()
            return bridge.show_until(request_id)

        def notebook_advertises():
            bluez.wait_discovering()
            bluez.mock.Advertise(device)

        found = ask("1", "find", {"timeoutMs": 5000}, notebook_advertises)
        ask("2", "connect", {"peripheralId": found["result"]["peripheralId"]})
        ask("3", "readIdentity")
        ask("4", "write", {"hex": "0a0b"})
        print("  (the notebook answers on its data characteristic)")
        bridge.show_next()
        ask("5", "disconnect")
        print(f"  (standard input closed: exit status {bridge.close_input()})")
    finally:
        if bridge:
            bridge.stop()
        bluez.stop()


def tasklist_bridge_demo(bin_dir, folder):
    print("tasklist-bridge, on a fresh store of iCalendar files:")
    store = os.path.join(folder, "reminders")
    os.makedirs(os.path.join(store, "home"))
    with open(os.path.join(store, "home", "displayname"), "w") as f:
        f.write("Home")
    bridge = Wire([os.path.join(bin_dir, "tasklist-bridge")],
                  dict(os.environ, NEXIL_REMINDERS_DIR=store))
    try:
        bridge.show_next()

        def ask(request_id, cmd, params=None):
            bridge.send(request_id, cmd, params)
            return bridge.show_until(request_id)

        ask("1", "listCalendars")
        created = ask("2", "createReminder", {"calendarId": "home", "fields": {
            "title": "Buy milk", "dueDate": {"y": 2026, "m": 12, "d": 24}}})
        reminder = created["result"]["reminder"]
        ask("3", "listReminders")
        updated = ask("4", "updateReminder", {"id": reminder["id"], "fields": {"isCompleted": True},
                                              "expectedLastModified": reminder["lastModified"]})
        print("  (another write that still quotes the lastModified read before that update: refused)")
        ask("5", "updateReminder", {"id": reminder["id"], "fields": {"title": "Buy oat milk"},
                                    "expectedLastModified": reminder["lastModified"]})
        ask("6", "deleteReminder", {"id": reminder["id"],
                                    "expectedLastModified": updated["result"]["reminder"]["lastModified"]})
        bridge.show_pending()
        print(f"  (standard input closed: exit status {bridge.close_input()})")
    finally:
        bridge.stop()


def tasklist_bridge_desktop_demo(bin_dir, folder):
    if not private_eds.available():
        print("tasklist-bridge on the desktop's task store: skipped, evolution-data-server is not "
              "installed")
        return
    print("tasklist-bridge, on the desktop's task store (a private evolution-data-server) beside "
          "the files:")
    eds = private_eds.PrivateEds(os.path.join(folder, "eds"))
    eds.start()
    bridge = Wire([os.path.join(bin_dir, "tasklist-bridge")],
                  dict(eds.env, NEXIL_REMINDERS_SOURCES="eds,vdir",
                       NEXIL_REMINDERS_DIR=os.path.join(folder, "reminders")))
    try:
        bridge.show_next(60)

        def ask(request_id, cmd, params=None):
            bridge.send(request_id, cmd, params)
            return bridge.show_until(request_id)

        ask("1", "listCalendars")
        ask("2", "createReminder", {"calendarId": "eds:system-task-list", "fields": {
            "title": "Call the plumber", "priority": 1}})
        ask("3", "listReminders", {"calendarIds": ["eds:system-task-list"]})
        bridge.show_pending()
        print(f"  (standard input closed: exit status {bridge.close_input()})")
    finally:
        bridge.stop()
        eds.stop()


def main():
    bin_dir = os.path.abspath(sys.argv[1])
    with tempfile.TemporaryDirectory(prefix="nexil-demo-") as folder:
        notebook_bridge_demo(bin_dir, folder)
        print()
        tasklist_bridge_demo(bin_dir, folder)
        print()
        tasklist_bridge_desktop_demo(bin_dir, folder)
        print()
        capture_watch_demo(bin_dir, folder)


if __name__ == "__main__":
    main()
