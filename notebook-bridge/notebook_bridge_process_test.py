"""The notebook-bridge process: start-up, input framing, end of input, relaunch."""
import json
import os
import signal
import subprocess
import tempfile
import unittest

from testlib import input_abuse
from testlib.lines import LineReader, stop

BINARY = os.environ["NOTEBOOK_BRIDGE"]
# No system bus, so no Bluetooth, whatever the machine has.
NO_BUS = dict(os.environ, DBUS_SYSTEM_BUS_ADDRESS="unix:path=/nonexistent/bus")
READY = '{"event":"ready","protocol":1}'
MALFORMED = "notebook-bridge: ignoring malformed line"


def run_with_input(data, env=NO_BUS):
    with tempfile.TemporaryFile() as stdin:
        stdin.write(data)
        stdin.seek(0)
        done = subprocess.run([BINARY], stdin=stdin, capture_output=True, timeout=30, env=env)
    return done.returncode, done.stdout.decode().splitlines(), done.stderr.decode().splitlines()


class Serving(unittest.TestCase):
    def test_ready_comes_first_even_with_input_waiting(self):
        status, out, _ = run_with_input(b'{"id":"1","cmd":"ping"}\n' * 50)
        self.assertEqual(status, 0)
        self.assertEqual(out[0], READY)

    def test_malformed_lines_are_logged_and_get_no_reply(self):
        lines = [b"", b"plain text", b"[1,2]", b'"str"', b'{"id":7,"cmd":"ping"}',
                 b'{"cmd":"ping"}', b'{"id":"1","cmd":"ping"} trailing', b"\xff\xfe"]
        proc = subprocess.Popen([BINARY], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE)
        reader = LineReader(proc.stdout)
        self.assertEqual(reader.next(), READY)
        proc.stdin.write(b"\n".join(lines) + b'\n{"id":"x","cmd":"ping"}\r\n')
        proc.stdin.flush()
        # The reply to the last, good line proves every earlier line was read.
        self.assertEqual(reader.next(), '{"error":{"code":"unknownCommand","message":"ping"},'
                                        '"id":"x","ok":false}')
        proc.stdin.close()
        self.assertEqual(proc.wait(timeout=30), 0)
        self.assertEqual(proc.stderr.read().decode().splitlines(), [MALFORMED] * len(lines))

    def test_commands_answer_from_a_machine_without_bluetooth(self):
        proc = subprocess.Popen([BINARY], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL, env=NO_BUS)
        reader = LineReader(proc.stdout)
        self.assertEqual(reader.next(), READY)
        for request in ({"id": "s", "cmd": "state"}, {"id": "f", "cmd": "find"},
                        {"id": "w", "cmd": "write", "params": {"hex": "00"}}):
            proc.stdin.write(json.dumps(request).encode() + b"\n")
        proc.stdin.flush()
        self.assertEqual(
            [reader.next() for _ in range(3)],
            ['{"id":"s","ok":true,"result":{"state":"unsupported"}}',
             '{"error":{"code":"unsupported","message":"This computer has no Bluetooth LE"},'
             '"id":"f","ok":false}',
             '{"error":{"code":"notConnected","message":"no notebook is connected"},'
             '"id":"w","ok":false}'])
        proc.stdin.close()
        self.assertEqual(proc.wait(timeout=30), 0)

    def test_a_last_line_without_a_line_feed_is_still_read(self):
        status, out, err = run_with_input(b'{"id":"1","cmd":"ping"}\nnot json')
        self.assertEqual(status, 0)
        self.assertEqual(out[0], READY)
        self.assertEqual(err, [MALFORMED])

    def test_end_of_input_exits_at_once_with_status_zero(self):
        status, out, err = run_with_input(b"")
        self.assertEqual((status, out, err), (0, [READY], []))

    def test_other_values_of_the_relaunch_variable_start_normally(self):
        for value in ("true", "0", ""):
            env = dict(NO_BUS, NEXIL_NOTEBOOK_BRIDGE_DISCLAIM=value)
            self.assertEqual(run_with_input(b"", env)[:2], (0, [READY]))


class Relaunch(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.env = dict(NO_BUS, NEXIL_NOTEBOOK_BRIDGE_DISCLAIM="1", MARKER="kept")

    def tearDown(self):
        self.folder.cleanup()

    def relaunch(self, argv0, **kwargs):
        return subprocess.Popen([argv0, "extra-argument"], executable=BINARY, env=self.env,
                                **kwargs)

    def child_of(self, proc):
        with open(f"/proc/{proc.pid}/task/{proc.pid}/children") as f:
            [child] = f.read().split()
        return int(child)

    def test_the_child_gets_the_environment_without_the_variable_and_no_arguments(self):
        proc = self.relaunch("/some/name", stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        try:
            self.assertEqual(LineReader(proc.stdout).next(), READY)  # from the child
            child = self.child_of(proc)
            with open(f"/proc/{child}/environ", "rb") as f:
                env = f.read().split(b"\0")
            with open(f"/proc/{child}/cmdline", "rb") as f:
                self.assertEqual(f.read().split(b"\0")[:-1], [b"/some/name"])
            self.assertEqual(os.readlink(f"/proc/{child}/exe"), os.path.realpath(BINARY))
            self.assertIn(b"MARKER=kept", env)
            self.assertFalse([v for v in env if v.startswith(b"NEXIL_NOTEBOOK_BRIDGE_DISCLAIM")])
            proc.stdin.close()
            self.assertEqual(proc.wait(timeout=30), 0)
        finally:
            stop(proc)

    def test_a_bare_name_relaunches_the_executable_never_a_file_of_the_current_folder(self):
        planted = os.path.join(self.folder.name, "notebook-bridge")
        with open(planted, "w") as f:
            f.write(f"#!/bin/sh\ntouch {self.folder.name}/planted-ran\n")
        os.chmod(planted, 0o755)
        proc = self.relaunch("notebook-bridge", stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                             cwd=self.folder.name)
        try:
            self.assertEqual(LineReader(proc.stdout).next(), READY)
            proc.stdin.close()
            self.assertEqual(proc.wait(timeout=30), 0)
        finally:
            stop(proc)
        self.assertFalse(os.path.exists(os.path.join(self.folder.name, "planted-ran")))

    def test_signals_reach_the_child_and_its_death_is_the_status(self):
        for sig, status in ((signal.SIGTERM, 143), (signal.SIGINT, 130)):
            proc = self.relaunch(BINARY, stdin=subprocess.PIPE, stdout=subprocess.PIPE)
            try:
                self.assertEqual(LineReader(proc.stdout).next(), READY)  # the child is serving
                proc.send_signal(sig)
                self.assertEqual(proc.wait(timeout=30), status)
            finally:
                stop(proc)

    def test_the_child_ends_with_status_zero_at_end_of_input(self):
        proc = self.relaunch(BINARY, stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self.assertEqual(LineReader(proc.stdout).next(), READY)
        proc.stdin.close()
        self.assertEqual(proc.wait(timeout=30), 0)
        self.assertEqual(proc.stdout.read(), b"")


class AbusiveInput(input_abuse.Cases, unittest.TestCase):
    ARGV = [BINARY]
    PROBE = b'{"id":"p","cmd":"ping"}\n'
    ANSWER = '{"error":{"code":"unknownCommand","message":"ping"},"id":"p","ok":false}'

    def setUp(self):
        self.env = NO_BUS

    def check_ready(self, first):
        self.assertEqual(first, READY)


if __name__ == "__main__":
    unittest.main()
