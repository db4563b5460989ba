"""The cases capture-watch must pass on every sound server (PulseAudio, PipeWire's pulse
server). A test class mixes them in and gives make_server(folder): an object with env,
start_server, kill_server, server_pid, pactl, record(source), wait_source_state."""
import os
import signal
import subprocess
import tempfile
import time

from testlib.lines import LineReader, stop

BINARY = os.environ["CAPTURE_WATCH"]
RECORDER = os.environ["RECORDER"]
QUIET = 0.5  # how long "no line" is watched for, where a line would come at once
# Longer than capture-watch takes to look again once the server is quiet.
SETTLED = 1.5


class ServerCases:
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory(prefix="capture-watch-")
        self.addCleanup(self.folder.cleanup)
        self.server = self.make_server(os.path.join(self.folder.name, "server"))
        self.addCleanup(self.server.stop)  # also when starting it fails half-way
        self.server.start()
        self.clients = []
        self.watch = None

    def tearDown(self):
        for proc in self.clients:
            stop(proc)
        if self.watch:
            stop(self.watch)

    def start_watch(self, **kwargs):
        # close_fds (the default) keeps the pipe to its stdin out of every other child.
        self.watch = subprocess.Popen([BINARY], env=self.server.env, stdin=subprocess.PIPE,
                                      stdout=subprocess.PIPE, **kwargs)
        self.lines = LineReader(self.watch.stdout)

    def record(self, source):
        proc = self.server.record(source)
        self.clients.append(proc)
        return proc

    def recorder(self, source, *options):
        """The test recorder, started; it has said "ready"."""
        proc = subprocess.Popen([RECORDER, source, *options], env=self.server.env,
                                stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL)
        self.clients.append(proc)
        proc.lines = LineReader(proc.stdout)
        self.assertEqual(proc.lines.next(20), "ready")
        return proc

    def command(self, recorder, word):
        recorder.stdin.write(word.encode() + b"\n")
        recorder.stdin.flush()
        self.assertEqual(recorder.lines.next(20), "done")

    def test_a_recording_is_in_use_until_it_ends(self):
        self.start_watch()
        self.assertEqual(self.lines.next(), "IDLE")
        rec = self.record("mic1")
        self.assertEqual(self.lines.next(), "IN_USE")
        stop(rec)
        self.assertEqual(self.lines.next(), "IDLE")
        self.watch.stdin.close()
        self.assertEqual(self.watch.wait(timeout=10), 0)

    def test_a_corked_stream_is_not_a_recording(self):
        self.start_watch()
        self.assertEqual(self.lines.next(), "IDLE")
        corked = self.recorder("mic1", "corked")
        self.assertTrue(self.lines.quiet(QUIET))
        self.command(corked, "uncork")
        self.assertEqual(self.lines.next(), "IN_USE")
        self.command(corked, "cork")
        self.assertEqual(self.lines.next(), "IDLE")

    def test_two_overlapping_recordings(self):
        self.start_watch()
        self.assertEqual(self.lines.next(), "IDLE")
        first = self.recorder("mic1")
        self.assertEqual(self.lines.next(), "IN_USE")
        second = self.recorder("mic1")  # recording once it has said so
        stop(first)
        self.server.wait_source_state("mic1", "RUNNING")
        self.assertTrue(self.lines.quiet(QUIET))  # still one recording
        stop(second)
        self.assertEqual(self.lines.next(), "IDLE")

    def test_a_suspended_source_is_idle(self):
        self.start_watch()
        self.assertEqual(self.lines.next(), "IDLE")
        self.record("mic1")
        self.assertEqual(self.lines.next(), "IN_USE")
        # PulseAudio keeps a source suspended while it records; PipeWire suspends
        # it and runs it again at once for the recording. The lines follow.
        self.server.pactl("suspend-source", "mic1", "1")
        if self.server.source_state("mic1") == "SUSPENDED":
            self.assertEqual(self.lines.next(), "IDLE")
            self.server.pactl("suspend-source", "mic1", "0")
            self.assertEqual(self.lines.next(), "IN_USE")
        else:
            self.assertIn(self.last_line(), (None, "IN_USE"))

    def settles_on(self, word, timeout=10):
        """Whether the lines, once none has come for SETTLED, end on word."""
        deadline = time.monotonic() + timeout
        last = None
        while time.monotonic() < deadline and (line := self.lines.next(SETTLED)) is not None:
            last = line
        self.assertEqual(last, word, self.server.describe())

    def test_a_corked_stream_ends_each_step_on_its_state(self):
        self.start_watch()
        self.assertEqual(self.lines.next(), "IDLE")
        corked = self.recorder("mic1", "corked")
        self.assertTrue(self.lines.quiet(SETTLED))
        for word, expected in (("uncork", "IN_USE"), ("cork", "IDLE"), ("uncork", "IN_USE")):
            self.command(corked, word)
            self.settles_on(expected)
        stop(corked)
        self.settles_on("IDLE")

    def test_a_monitor_made_the_default_while_recording_is_idle(self):
        self.start_watch()
        self.assertEqual(self.lines.next(), "IDLE")
        self.recorder("mic1", "pinned")
        self.assertEqual(self.lines.next(), "IN_USE")
        self.server.pactl("set-default-source", "speaker.monitor")
        self.settles_on("IDLE")
        self.server.pactl("set-default-source", "mic1")
        self.settles_on("IN_USE")

    def test_the_default_switched_back_and_forth_ends_on_the_last(self):
        self.start_watch()
        self.assertEqual(self.lines.next(), "IDLE")
        self.recorder("mic1", "pinned")
        self.assertEqual(self.lines.next(), "IN_USE")
        for last, expected in (("mic2", "IDLE"), ("mic1", "IN_USE")):
            for source in ("mic2", "mic1", "mic2", "mic1", last):
                self.server.pactl("set-default-source", source)
            self.settles_on(expected)

    def last_line(self):
        """The last of the lines that come until none has come for a while."""
        last = None
        while (line := self.lines.next(QUIET)) is not None:
            last = line
        return last

    def test_the_default_changed_while_recording(self):
        self.start_watch()
        self.assertEqual(self.lines.next(), "IDLE")
        self.recorder("mic1", "pinned")  # stays on mic1 when the default moves
        self.assertEqual(self.lines.next(), "IN_USE")
        self.server.pactl("set-default-source", "mic2")
        self.settles_on("IDLE")
        self.record("mic2")
        self.settles_on("IN_USE")

    def test_the_server_killed_and_started_again(self):
        self.start_watch()
        self.assertEqual(self.lines.next(), "IDLE")
        self.record("mic1")
        self.assertEqual(self.lines.next(), "IN_USE")
        self.server.kill_server()
        self.assertEqual(self.lines.next(), "IDLE")
        for proc in self.clients:
            stop(proc)
        self.clients.clear()
        self.server.start_server()
        self.record("mic1")
        self.assertEqual(self.lines.next(10), "IN_USE")
        self.watch.stdin.close()
        self.assertEqual(self.watch.wait(timeout=10), 0)

    def test_a_server_that_does_not_answer_holds_nothing_up(self):
        os.kill(self.server.server_pid(), signal.SIGSTOP)
        try:
            started = time.monotonic()
            self.start_watch(stderr=subprocess.PIPE)
            self.assertEqual(self.lines.next(5), "IDLE")  # at start, not after libpulse's 30 s
            self.assertLess(time.monotonic() - started, 4)
            # Past the first try, so that the server is tried again later.
            said = LineReader(self.watch.stderr)
            while "does not answer" not in (line := said.next(10) or "does not answer: none"):
                pass
            self.assertNotEqual(line, "does not answer: none")
        finally:
            os.kill(self.server.server_pid(), signal.SIGCONT)
        self.record("mic1")
        self.assertEqual(self.lines.next(40), "IN_USE")

    def test_the_end_of_input_ends_it_while_the_server_does_not_answer(self):
        os.kill(self.server.server_pid(), signal.SIGSTOP)
        try:
            self.start_watch()
            self.assertEqual(self.lines.next(5), "IDLE")
            self.watch.stdin.close()
            self.assertEqual(self.watch.wait(timeout=2), 0)
        finally:
            os.kill(self.server.server_pid(), signal.SIGCONT)

    def test_started_with_input_closed_it_ends_at_once(self):
        self.watch = subprocess.Popen(["/bin/sh", "-c", f'exec "{BINARY}" <&-'],
                                      env=self.server.env, stdout=subprocess.PIPE)
        self.assertEqual(self.watch.wait(timeout=10), 0)
        self.assertEqual(self.watch.stdout.read(), b"IDLE\n")

    def test_a_parent_that_stops_reading_ends_it_with_status_zero(self):
        self.start_watch()
        self.assertEqual(self.lines.next(), "IDLE")
        self.watch.stdout.close()
        self.record("mic1")  # the next line has nobody to read it
        self.assertEqual(self.watch.wait(timeout=10), 0)
