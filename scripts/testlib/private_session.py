"""A private session for tests of what lives on the desktop's session bus: a bus of its own
(its socket in the private runtime folder, service activation only from the folder given),
and HOME and every XDG folder in a temporary one."""
import os
import subprocess
import time


class PrivateSession:
    def __init__(self, folder, services=None, environment=None):
        """services: a folder of D-Bus service files the bus may start, or None for no
        activation at all. environment: more variables for everything started here."""
        self.folder = folder
        for sub in ("home", "config", "data", "cache", "runtime"):
            os.makedirs(os.path.join(folder, sub), exist_ok=True)
        os.chmod(os.path.join(folder, "runtime"), 0o700)
        self.socket = os.path.join(folder, "runtime", "bus")
        self.config = os.path.join(folder, "bus.conf")
        servicedir = f"<servicedir>{services}</servicedir>" if services else ""
        with open(self.config, "w") as f:
            f.write(f"""<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path={self.socket}</listen>
  {servicedir}
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
""")
        self.env = dict(os.environ)
        for name in ("DISPLAY", "WAYLAND_DISPLAY"):
            self.env.pop(name, None)
        self.env.update(
            HOME=os.path.join(folder, "home"), XDG_CONFIG_HOME=os.path.join(folder, "config"),
            XDG_DATA_HOME=os.path.join(folder, "data"), XDG_CACHE_HOME=os.path.join(folder, "cache"),
            XDG_RUNTIME_DIR=os.path.join(folder, "runtime"),
            DBUS_SESSION_BUS_ADDRESS="unix:path=" + self.socket, **(environment or {}))
        self.bus = None

    def start_bus(self):
        with open(os.path.join(self.folder, "bus.log"), "w") as log:
            self.bus = subprocess.Popen(["dbus-daemon", "--config-file", self.config, "--nofork"],
                                        env=self.env, stdin=subprocess.DEVNULL, stdout=log,
                                        stderr=log)
        self.wait(lambda: os.path.exists(self.socket), "the private session bus did not start",
                  timeout=20)

    def stop_bus(self):
        """Ends the bus; services it started end with it."""
        if self.bus and self.bus.poll() is None:
            self.bus.terminate()
            self.bus.wait(timeout=30)

    def bus_running(self):
        return self.bus is not None and self.bus.poll() is None

    def call(self, destination, path, method, *args):
        """A D-Bus call on the private bus; the reply's values as text."""
        done = subprocess.run(["dbus-send", "--session", "--print-reply=literal",
                               "--dest=" + destination, path, method, *args],
                              env=self.env, capture_output=True, text=True, timeout=60)
        if done.returncode != 0:
            raise RuntimeError(f"{method} failed: {done.stderr}")
        return done.stdout.split()

    def owner(self, name):
        """The process id of the name's owner on the bus, or None."""
        done = subprocess.run(["dbus-send", "--session", "--print-reply=literal",
                               "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                               "org.freedesktop.DBus.GetConnectionUnixProcessID", "string:" + name],
                              env=self.env, capture_output=True, text=True, timeout=30)
        return int(done.stdout.split()[-1]) if done.returncode == 0 else None

    def names(self, prefix=""):
        """The names on the bus that start with prefix."""
        return [n for n in self.call("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                     "org.freedesktop.DBus.ListNames") if n.startswith(prefix)]

    def wait(self, condition, failure, timeout=60):
        """Until condition() holds; failure, with where to look, when it does not in time or the
        bus ended."""
        deadline = time.monotonic() + timeout
        while not condition():
            if time.monotonic() > deadline or (self.bus and self.bus.poll() is not None):
                raise RuntimeError(failure + "; see " + self.folder)
            time.sleep(0.01)
