"""Reads a child's output line by line, with a deadline for each line."""
import collections
import os
import select
import time


class LineReader:
    def __init__(self, stream):
        self.fd = stream.fileno()
        self.partial = []  # chunks of a line whose line feed has not come yet
        self.lines = collections.deque()  # (line, when its line feed was read)
        self.arrived = None  # when the line next() returned had wholly arrived

    def next(self, timeout=10.0):
        """The next line without its line feed, or None if none came in time."""
        deadline = time.monotonic() + timeout
        while not self.lines:
            left = deadline - time.monotonic()
            if left <= 0:
                return None
            ready, _, _ = select.select([self.fd], [], [], left)
            if not ready:
                return None
            chunk = os.read(self.fd, 65536)
            if not chunk:
                return None
            self.take(chunk)
        line, self.arrived = self.lines.popleft()
        return line.decode()

    def take(self, chunk):
        # Each byte is looked at and copied once, however long the line.
        now = time.perf_counter()
        *ended, rest = chunk.split(b"\n")
        if ended:
            self.lines.append((b"".join(self.partial) + ended[0], now))
            self.lines.extend((line, now) for line in ended[1:])
            self.partial = []
        if rest:
            self.partial.append(rest)

    def quiet(self, window):
        """True when no line arrives within the window (for 'no line' checks)."""
        return self.next(timeout=window) is None


def stop(proc):
    """Ends a process this test started, by its id, reaps it and closes its pipes."""
    if proc.poll() is None:
        proc.kill()
    proc.wait()
    for stream in (proc.stdin, proc.stdout, proc.stderr):
        if stream:
            try:
                stream.close()
            except BrokenPipeError:
                pass
