"""Reads a child's output line by line, with a deadline for each line."""
import collections
import os
import select
import time


class LineReader:
    CHUNK = 65536

    def __init__(self, stream):
        self.fd = stream.fileno()
        # One buffer, kept and reused: a reply of megabytes is read into memory
        # already touched, not into fresh chunks (costly on a virtual machine).
        self.buffer = bytearray(self.CHUNK)
        self.start = self.end = 0  # the bytes of lines not yet ended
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
            if not self.read():
                return None
        line, self.arrived = self.lines.popleft()
        return line.decode()

    def make_room(self, size):
        """Grows the buffer now, so that a timed read of a long line does not."""
        if len(self.buffer) < size:
            self.buffer.extend(bytes(size - len(self.buffer)))

    def read(self):
        """Reads what is there into the buffer; False at the end of the output."""
        if len(self.buffer) - self.end < self.CHUNK:
            if self.start > 0:  # move the unended bytes to the front first
                self.buffer[:self.end - self.start] = self.buffer[self.start:self.end]
                self.end -= self.start
                self.start = 0
            if len(self.buffer) - self.end < self.CHUNK:
                self.buffer.extend(bytes(len(self.buffer)))
        count = os.readv(self.fd, [memoryview(self.buffer)[self.end:self.end + self.CHUNK]])
        if count == 0:
            return False
        now = time.perf_counter()
        searched, self.end = self.end, self.end + count
        while (feed := self.buffer.find(b"\n", searched, self.end)) >= 0:
            self.lines.append((bytes(self.buffer[self.start:feed]), now))
            self.start = searched = feed + 1
        if self.start == self.end:
            self.start = self.end = 0
        return True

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
