"""Feeds a program the input no parent should send, and watches it cope."""
import subprocess
import tempfile
import threading

from testlib.lines import LineReader, stop

# Freed memory is held back by AddressSanitizer's quarantine; keep it small so
# that the peak tells what the program itself holds.
ENV = {"ASAN_OPTIONS": "quarantine_size_mb=8"}


def peak_rss_mb(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) / 1024
    return 0.0


def feed(argv, env, data_chunks, probe=None, expected=None):
    """Writes the chunks, then the probe line; returns (peak RSS in MB, exit status, stderr lines).

    With a probe, the next stdout line after the input (skipping the first
    `skip` lines the program starts with) must equal `expected`.
    """
    with tempfile.TemporaryFile() as err:
        proc = subprocess.Popen(argv, env=dict(env, **ENV), stdin=subprocess.PIPE,
                                stdout=subprocess.PIPE, stderr=err)
        reader = LineReader(proc.stdout)
        first = reader.next(30)

        def write_all():
            try:
                for chunk in data_chunks:
                    proc.stdin.write(chunk)
                if probe:
                    proc.stdin.write(probe)
                proc.stdin.flush()
            except BrokenPipeError:
                pass

        writer = threading.Thread(target=write_all)
        writer.start()
        answer = reader.next(120) if probe else None
        writer.join()
        peak = peak_rss_mb(proc.pid)
        proc.stdin.close()
        status = proc.wait(timeout=60)
        stop(proc)
        err.seek(0)
        diagnostics = err.read().count(b"\n")
    return first, answer, peak, status, diagnostics


def big_line(megabytes):
    chunk = b"x" * (1 << 20)
    for _ in range(megabytes):
        yield chunk
    yield b"\n"


def empty_lines(count):
    block = b"\n" * 100_000
    for _ in range(count // 100_000):
        yield block


def flood(argv, env, line, counts):
    """Writes floods of `count` copies of the request line, one after the other, each at
    once while reading the replies; (replies read, peak RSS in MB after each flood)."""
    proc = subprocess.Popen(argv, env=dict(env, **ENV), stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    reader = LineReader(proc.stdout)
    reader.next(30)
    replies, peaks = 0, []
    for count in counts:
        def write_all():
            try:
                proc.stdin.write(line * count)
                proc.stdin.flush()
            except BrokenPipeError:
                pass

        writer = threading.Thread(target=write_all)
        writer.start()
        for _ in range(count):
            if reader.next(60) is None:
                break
            replies += 1
        writer.join()
        peaks.append(peak_rss_mb(proc.pid))
    stop(proc)
    return replies, peaks


def closed_at_once(argv, env):
    """The exit status when standard input is already closed at start."""
    done = subprocess.run(argv, env=dict(env, **ENV), stdin=subprocess.DEVNULL,
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
    return done.returncode


class Cases:
    """The abusive-input cases both bridges share; mix into a unittest.TestCase.

    The test class gives ARGV, PROBE (a request line) and ANSWER (its reply
    line), checks the program's first line in check_ready, and sets self.env in
    setUp.
    """
    env = None

    def feed_and_probe(self, chunks):
        """Feeds the chunks, checks the probe's answer; (peak RSS in MB, diagnostics)."""
        first, answer, peak, status, diagnostics = feed(self.ARGV, self.env, chunks, self.PROBE)
        self.check_ready(first)
        self.assertEqual((answer, status), (self.ANSWER, 0))
        return peak, diagnostics

    def test_a_100_mb_line_is_one_malformed_line_in_bounded_memory(self):
        peak, diagnostics = self.feed_and_probe(big_line(100))
        self.assertEqual(diagnostics, 1)
        self.assertLess(peak, 900)

    def test_a_million_empty_lines_and_invalid_utf8(self):
        _, diagnostics = self.feed_and_probe(list(empty_lines(1_000_000)) + [b"\xff\xfe\x80{\n"])
        self.assertEqual(diagnostics, 1_000_001)

    def test_a_flood_of_requests_waits_in_the_pipe_not_in_memory(self):
        # A flood four times larger takes no more memory than a smaller one did:
        # what waits is bounded. (Unbounded, the larger flood took 15 MB more.)
        replies, (small, large) = flood(self.ARGV, self.env, self.PROBE, [50_000, 200_000])
        self.assertEqual(replies, 250_000)
        self.assertLess(large - small, 6, f"{small:.1f} MB after 50,000, {large:.1f} MB after 200,000")

    def test_input_closed_at_once(self):
        self.assertEqual(closed_at_once(self.ARGV, self.env), 0)
