"""Reads a child's output line by line, with a deadline for each line."""
import os
import select
import time


class LineReader:
    def __init__(self, stream):
        self.fd = stream.fileno()
        self.buffer = b""

    def next(self, timeout=10.0):
        """The next line without its line feed, or None if none came in time."""
        deadline = time.monotonic() + timeout
        while b"\n" not in self.buffer:
            left = deadline - time.monotonic()
            if left <= 0:
                return None
            ready, _, _ = select.select([self.fd], [], [], left)
            if not ready:
                return None
            chunk = os.read(self.fd, 65536)
            if not chunk:
                return None
            self.buffer += chunk
        line, self.buffer = self.buffer.split(b"\n", 1)
        return line.decode()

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
