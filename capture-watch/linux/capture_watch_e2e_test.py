"""End-to-end: the real capture-watch binary against a private PulseAudio."""
import os
import shutil
import subprocess
import tempfile
import unittest

from capture_watch_cases import BINARY, QUIET, ServerCases
from testlib.strict_run import MACHINE_CANNOT
from testlib import input_abuse
from testlib.lines import LineReader, stop
from testlib.private_pulse import PrivatePulse


HAVE_PULSEAUDIO = shutil.which("pulseaudio") is not None
NO_PULSEAUDIO = MACHINE_CANNOT + "run PulseAudio beside its PipeWire desktop"


@unittest.skipUnless(HAVE_PULSEAUDIO, NO_PULSEAUDIO)
class OnPulseAudio(ServerCases, unittest.TestCase):
    @staticmethod
    def make_server(folder):
        server = PrivatePulse(folder)
        server.stop = server.kill
        return server


@unittest.skipUnless(HAVE_PULSEAUDIO, NO_PULSEAUDIO)
class CaptureWatchEndToEnd(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory(prefix="capture-watch-")
        self.pulse = PrivatePulse(os.path.join(self.folder.name, "pulse"))
        self.pulse.start()
        self.recordings = []
        self.watch = None

    def tearDown(self):
        for proc in self.recordings:
            stop(proc)
        if self.watch:
            stop(self.watch)
        self.pulse.kill()
        self.folder.cleanup()

    def start_watch(self):
        # close_fds (the default) keeps the pipe to its stdin out of every other child.
        self.watch = subprocess.Popen([BINARY], env=self.pulse.env, stdin=subprocess.PIPE,
                                      stdout=subprocess.PIPE)
        self.lines = LineReader(self.watch.stdout)

    def record(self, source):
        proc = self.pulse.record(source)
        self.recordings.append(proc)
        return proc

    def test_follows_recordings_default_changes_and_unplugging(self):
        self.start_watch()
        self.assertEqual(self.lines.next(), "IDLE")

        rec = self.record("mic1")
        self.assertEqual(self.lines.next(), "IN_USE")
        stop(rec)
        self.assertEqual(self.lines.next(), "IDLE")

        # A recording on another microphone is not the default's business...
        self.record("mic2")
        self.pulse.wait_source_state("mic2", "RUNNING")
        self.assertTrue(self.lines.quiet(QUIET))
        # ...until that microphone becomes the default.
        self.pulse.pactl("set-default-source", "mic2")
        self.assertEqual(self.lines.next(), "IN_USE")

        # Unplugging it: the server makes mic1 the default and moves the
        # recording there, so the microphone stays in use...
        self.pulse.pactl("unload-module", self.pulse.module_of("mic2"))
        self.pulse.wait_source_state("mic1", "RUNNING")
        self.assertTrue(self.lines.quiet(QUIET))
        # ...until the recording ends.
        for proc in self.recordings:
            stop(proc)
        self.assertEqual(self.lines.next(), "IDLE")

        self.watch.stdin.close()
        self.assertEqual(self.watch.wait(timeout=10), 0)

    def test_survives_the_server_dying_and_coming_back(self):
        self.start_watch()
        self.assertEqual(self.lines.next(), "IDLE")
        self.record("mic1")
        self.assertEqual(self.lines.next(), "IN_USE")

        self.pulse.kill()
        self.assertEqual(self.lines.next(), "IDLE")
        for proc in self.recordings:
            stop(proc)
        self.recordings.clear()
        self.assertIsNone(self.watch.poll())

        self.pulse.start()
        self.record("mic1")
        self.assertEqual(self.lines.next(), "IN_USE")
        self.watch.stdin.close()
        self.assertEqual(self.watch.wait(timeout=10), 0)

    def test_starts_without_a_server_and_finds_it_later(self):
        self.pulse.kill()
        self.start_watch()
        self.assertEqual(self.lines.next(), "IDLE")
        self.pulse.start()
        self.record("mic1")
        self.assertEqual(self.lines.next(), "IN_USE")

    def test_input_is_ignored_until_it_ends(self):
        self.start_watch()
        self.assertEqual(self.lines.next(), "IDLE")
        self.watch.stdin.write(b"anything at all\n" * 1000 + b"\x00\xff")
        self.watch.stdin.flush()
        self.assertTrue(self.lines.quiet(QUIET))
        self.assertIsNone(self.watch.poll())
        self.watch.stdin.close()
        self.assertEqual(self.watch.wait(timeout=10), 0)

    def test_abusive_input_changes_nothing_and_holds_no_memory(self):
        for chunks in (input_abuse.big_line(100), input_abuse.empty_lines(1_000_000),
                       [b"\xff\xfe\x80" * 1000]):
            first, _, peak, status, _ = input_abuse.feed([BINARY], self.pulse.env, chunks)
            self.assertEqual((first, status), ("IDLE", 0))
            self.assertLess(peak, 100)

    def test_input_already_ended_still_prints_the_first_line(self):
        self.watch = subprocess.Popen([BINARY], env=self.pulse.env, stdin=subprocess.DEVNULL,
                                      stdout=subprocess.PIPE)
        self.assertEqual(self.watch.wait(timeout=10), 0)
        self.assertEqual(self.watch.stdout.read(), b"IDLE\n")


if __name__ == "__main__":
    unittest.main()
