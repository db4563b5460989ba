"""Runs each program's main job against private, simulated services.

Usage: demo.py BIN_DIR
"""
import os
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import subprocess  # noqa: E402

from testlib.lines import LineReader, stop  # noqa: E402
from testlib.private_pulse import PrivatePulse  # noqa: E402


def show(prefix, line):
    print(f"  {prefix} {line}", flush=True)


def capture_watch_demo(bin_dir, folder):
    print("capture-watch, on a private PulseAudio server with two silent microphones:")
    pulse = PrivatePulse(os.path.join(folder, "pulse"))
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


def main():
    bin_dir = os.path.abspath(sys.argv[1])
    with tempfile.TemporaryDirectory(prefix="nexil-demo-") as folder:
        capture_watch_demo(bin_dir, folder)


if __name__ == "__main__":
    main()
