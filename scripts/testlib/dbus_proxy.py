"""xdg-dbus-proxy between a bus and a socket of its own, filtering as Flatpak does for the
permissions given (--talk-name=...): the names the sandbox may talk to."""
import os
import shutil
import subprocess

from testlib.lines import stop


def available():
    return shutil.which("xdg-dbus-proxy") is not None


class DbusProxy:
    def __init__(self, bus_address, socket, talk=()):
        self.socket = socket
        self.address = "unix:path=" + socket
        ready_read, ready_write = os.pipe()
        args = ["xdg-dbus-proxy", f"--fd={ready_write}", bus_address, socket, "--filter"]
        args += [f"--talk={name}" for name in talk]
        # It writes a byte once it listens, and ends when that descriptor closes.
        self.proc = subprocess.Popen(args, pass_fds=[ready_write], stdin=subprocess.DEVNULL)
        os.close(ready_write)
        self.keep_alive = ready_read
        if not os.read(ready_read, 1) or not os.path.exists(socket):
            raise RuntimeError("xdg-dbus-proxy did not start")

    def stop(self):
        os.close(self.keep_alive)
        stop(self.proc)
