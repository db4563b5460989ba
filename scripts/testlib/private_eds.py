"""A private, headless evolution-data-server for tests: a session bus of its own whose
service folder holds EDS's registry and calendar factory, and HOME and every XDG folder
in a temporary one. The services start on first use and end with the bus."""
import glob
import json
import os
import shutil
import subprocess
import time

SERVICE_FOLDER = "/usr/share/dbus-1/services"


def service_file(kind):
    """EDS's D-Bus service file of the kind ("Sources", "Calendar"), whatever its
    interface's version number (Sources5, Calendar8, ... change between releases)."""
    found = sorted(glob.glob(os.path.join(SERVICE_FOLDER,
                                          f"org.gnome.evolution.dataserver.{kind}[0-9]*.service")))
    return os.path.basename(found[-1]) if found else None


SERVICES = tuple(s for s in (service_file("Sources"), service_file("Calendar")) if s)
# The bus names of the registry and the calendar factory.
REGISTRY, FACTORY = (s.removesuffix(".service") for s in SERVICES) if len(SERVICES) == 2 else (
    None, None)
CLIENT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "eds_client.py")


def available():
    return len(SERVICES) == 2


class PrivateEds:
    def __init__(self, folder):
        self.folder = folder
        services = os.path.join(folder, "services")
        os.makedirs(services, exist_ok=True)
        for service in SERVICES:
            shutil.copy(os.path.join(SERVICE_FOLDER, service), services)
        for sub in ("home", "config", "data", "cache", "runtime"):
            os.makedirs(os.path.join(folder, sub), exist_ok=True)
        os.chmod(os.path.join(folder, "runtime"), 0o700)
        self.socket = os.path.join(folder, "runtime", "bus")
        self.config = os.path.join(folder, "bus.conf")
        with open(self.config, "w") as f:
            f.write(f"""<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path={self.socket}</listen>
  <servicedir>{services}</servicedir>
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
            XDG_RUNTIME_DIR=os.path.join(folder, "runtime"), GSETTINGS_BACKEND="keyfile",
            GIO_USE_VFS="local", DBUS_SESSION_BUS_ADDRESS="unix:path=" + self.socket)
        self.bus = None

    def start(self):
        log = open(os.path.join(self.folder, "bus.log"), "w")
        self.bus = subprocess.Popen(["dbus-daemon", "--config-file", self.config, "--nofork"],
                                    env=self.env, stdin=subprocess.DEVNULL, stdout=log,
                                    stderr=log)
        log.close()
        deadline = time.monotonic() + 20
        while not os.path.exists(self.socket):
            if time.monotonic() > deadline or self.bus.poll() is not None:
                raise RuntimeError("the private session bus did not start; see " + self.folder)
            time.sleep(0.01)

    def stop(self):
        """Ends the bus; EDS's services end with it."""
        if self.bus and self.bus.poll() is None:
            self.bus.terminate()
            self.bus.wait(timeout=30)

    def client(self, *commands):
        """Runs commands through another EDS client; their answers, in order."""
        done = subprocess.run(["/usr/bin/python3", CLIENT] + [json.dumps(c) for c in commands],
                              env=self.env, capture_output=True, text=True, timeout=120)
        if done.returncode != 0:
            raise RuntimeError(f"the EDS client failed: {done.stderr[-2000:]}")
        return [json.loads(line) for line in done.stdout.splitlines()]

    def factory_pid(self):
        """The process id of the calendar factory the bus started, if it runs."""
        done = subprocess.run(["dbus-send", "--session", "--print-reply",
                               "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                               "org.freedesktop.DBus.GetConnectionUnixProcessID",
                               "string:" + FACTORY],
                              env=self.env, capture_output=True, text=True, timeout=30)
        if done.returncode != 0:
            return None
        return int(done.stdout.split()[-1])
