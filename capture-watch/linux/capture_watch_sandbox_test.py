"""capture-watch inside a Flatpak-like sandbox (bubblewrap): the sound server's socket bound
at /run/flatpak/pulse/native as --socket=pulseaudio does, or missing."""
import os
import shutil
import subprocess
import tempfile
import unittest

from testlib.strict_run import MACHINE_CANNOT
from testlib import sandbox
from testlib.lines import LineReader, stop
from testlib.private_pulse import PrivatePulse

BINARY = os.environ["CAPTURE_WATCH"]
INSIDE = "/run/flatpak/pulse/native"


@unittest.skipUnless(shutil.which("pulseaudio"),
                     MACHINE_CANNOT + "run PulseAudio beside its PipeWire desktop")
@unittest.skipUnless(sandbox.available(), "bubblewrap is not installed")
class CaptureWatchInAFlatpakSandbox(unittest.TestCase):
    def setUp(self):
        folder = tempfile.TemporaryDirectory(prefix="capture-sandbox-")
        self.addCleanup(folder.cleanup)
        self.pulse = PrivatePulse(os.path.join(folder.name, "pulse"))
        self.pulse.start()
        self.addCleanup(self.pulse.stop)
        self.sandbox = sandbox.Sandbox(os.path.join(folder.name, "sandbox"))

    def start(self, sockets):
        argv = self.sandbox.argv([BINARY], sockets=sockets)
        env = dict(self.sandbox.env, PULSE_SERVER="unix:" + INSIDE)
        watch = subprocess.Popen(argv, env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE)
        self.addCleanup(stop, watch)
        self.started = (argv, env)
        return watch, LineReader(watch.stdout), LineReader(watch.stderr)

    def first_line(self, lines):
        """The program's first line; without one, why the sandbox may have kept it back."""
        line = lines.next(10)
        if line is None:
            self.fail("no first line: " + sandbox.Sandbox.why_silent(*self.started))
        return line

    def test_the_sound_server_through_its_bound_socket(self):
        self.assertIn("pulseaudio", sandbox.permitted("socket"))
        watch, lines, _ = self.start({self.pulse.env["PULSE_SERVER"][len("unix:"):]: INSIDE})
        self.assertEqual(self.first_line(lines), "IDLE")
        recording = self.pulse.record("mic1")
        self.addCleanup(stop, recording)
        self.assertEqual(lines.next(10), "IN_USE")
        watch.stdin.close()
        self.assertEqual(watch.wait(timeout=10), 0)

    def test_a_server_started_again_on_the_host_is_said_not_waited_for(self):
        watch, lines, said = self.start({self.pulse.env["PULSE_SERVER"][len("unix:"):]: INSIDE})
        self.assertEqual(self.first_line(lines), "IDLE")
        self.pulse.kill()
        self.pulse.start()  # a new socket file; the sandbox still shows the old one
        self.assertIn("once the app starts again", said.next(20) or "")
        recording = self.pulse.record("mic1")
        self.addCleanup(stop, recording)
        self.assertTrue(lines.quiet(1.0))  # still IDLE: nothing that is not so
        watch.stdin.close()
        self.assertEqual(watch.wait(timeout=10), 0)

    def test_without_the_permission_it_says_which_and_never_hangs(self):
        watch, lines, said = self.start({})
        self.assertEqual(self.first_line(lines), "IDLE")
        self.assertIn("--socket=pulseaudio", said.next(10) or "")
        watch.stdin.close()
        self.assertEqual(watch.wait(timeout=10), 0)


if __name__ == "__main__":
    unittest.main()
