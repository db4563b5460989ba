"""A private, headless Akonadi (KDE's PIM store) for tests: a session bus of its own with no
service activation, HOME and every XDG folder in a temporary one, the SQLite backend, wallets
off, and resources of the folder kind (akonadi_icaldir_resource) made over D-Bus.

The icaldir resource keeps one file per item, named by its UID, and does not watch its folder:
every change in a test goes through Akonadi."""
import os
import shutil
import signal
import subprocess
import time

from testlib.private_session import PrivateSession

CONTROL = "org.freedesktop.Akonadi.Control"
SERVER = "org.freedesktop.Akonadi"
SERVICE_FILE = "/usr/share/dbus-1/services/org.freedesktop.Akonadi.Control.service"


SQL_DRIVERS = "/usr/lib/x86_64-linux-gnu/{}/plugins/sqldrivers/"


def sqlite_driver():
    """The SQLite driver Akonadi's server takes here: its own for Qt 5 (Debian 12's
    akonadi-backend-sqlite), Qt's own since it runs on Qt 6."""
    if os.path.exists(SQL_DRIVERS.format("qt5") + "libqsqlite3.so"):
        return "QSQLITE3"
    if os.path.exists(SQL_DRIVERS.format("qt6") + "libqsqlite.so"):
        return "QSQLITE"
    return None


def available():
    return shutil.which("akonadictl") is not None and sqlite_driver() is not None


class PrivateAkonadi(PrivateSession):
    def __init__(self, folder, activation=False):
        """activation: the bus may start Akonadi's control on a call to its name, as a desktop's
        bus does (only to prove that nothing calls it)."""
        services = None
        if activation:
            services = os.path.join(folder, "services")
            os.makedirs(services, exist_ok=True)
            shutil.copy(SERVICE_FILE, services)
        super().__init__(folder, services, {"QT_QPA_PLATFORM": "offscreen"})
        self.env.pop("AKONADI_INSTANCE", None)
        os.makedirs(os.path.join(folder, "config", "akonadi"), exist_ok=True)
        with open(os.path.join(folder, "config", "akonadi", "akonadiserverrc"), "w") as f:
            f.write(f"[%General]\nDriver={sqlite_driver()}\n")
        with open(os.path.join(folder, "config", "kwalletrc"), "w") as f:
            f.write("[Wallet]\nEnabled=false\n")
        self.log = os.path.join(folder, "akonadi.log")
        self.resources = []
        self.pids = set()  # Akonadi's processes, as the bus names them

    def start(self):
        """The bus, then Akonadi's server."""
        self.start_bus()
        self.start_server()

    def start_server(self):
        """Starts Akonadi's control, which starts the server and the agents; waits for both."""
        with open(self.log, "a") as log:
            started = subprocess.run(["akonadictl", "start"], env=self.env,
                                     stdin=subprocess.DEVNULL, stdout=log, stderr=log, timeout=60)
        # akonadictl fails when another control took the lock first (see stop_server); the
        # private Akonadi runs all the same.
        self.wait(lambda: self.owner(CONTROL) and self.owner(SERVER),
                  f"Akonadi did not start (akonadictl: {started.returncode}): " + self.log_tail())
        self.pids.update(p for p in (self.owner(CONTROL), self.owner(SERVER)) if p)

    def stop_server(self):
        """Stops Akonadi's server and its agents, and waits until they are gone: those the
        bus names, and any agent still starting (not on the bus yet), which the control's
        end would leave behind."""
        for name in self.names(SERVER):
            pid = self.owner(name)
            if pid:
                self.pids.add(pid)
        with open(self.log, "a") as log:
            subprocess.run(["akonadictl", "stop"], env=self.env, stdin=subprocess.DEVNULL,
                           stdout=log, stderr=log, timeout=60)
        self._end(self.pids | self.started_here())
        self.pids = set()
        # An agent that is still ending may start a control of its own (its client library
        # starts the server when it finds none): that one, and what it starts, go too, until
        # nothing of Akonadi's is left. The bus lets a name go a moment after its owner
        # ended; a control started before that would find its lock name taken.
        deadline = time.monotonic() + 60
        while (left := self.started_here()) or self.names(SERVER):
            if time.monotonic() > deadline:
                raise RuntimeError(f"Akonadi did not stop: {left}, {self.names(SERVER)}")
            for pid in left:
                os.kill(pid, signal.SIGTERM)
            self._end(left)
            time.sleep(0.05)

    def started_here(self):
        """Akonadi's processes that this instance started, told by the runtime folder only
        they (and the bus and the bridges, left alone here) are given."""
        mark = ("XDG_RUNTIME_DIR=" + self.env["XDG_RUNTIME_DIR"]).encode()
        found = set()
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                with open(f"/proc/{entry}/comm") as f:
                    if not f.read().startswith("akonadi"):
                        continue
                with open(f"/proc/{entry}/environ", "rb") as f:
                    if mark in f.read().split(b"\0"):
                        found.add(int(entry))
            except OSError:
                continue  # gone, or not ours to read
        return found

    def stop(self):
        if self.bus_running():
            self.stop_server()
            self.stop_bus()

    def add_folder_list(self, folder, name, read_only=False):
        """A resource keeping its items in `folder`, with one collection of to-dos and events;
        the resource's identifier."""
        os.makedirs(folder, exist_ok=True)
        [identifier] = self.call(CONTROL, "/AgentManager",
                                 "org.freedesktop.Akonadi.AgentManager.createAgentInstance",
                                 "string:akonadi_icaldir_resource")
        resource = "org.freedesktop.Akonadi.Resource." + identifier
        self.wait(lambda: self.owner(resource), "the folder resource did not start")
        settings = "org.kde.Akonadi.ICalDirectory.Settings."
        self.call(resource, "/Settings", settings + "setPath", "string:" + folder)
        self.call(resource, "/Settings", settings + "setReadOnly",
                  "boolean:" + ("true" if read_only else "false"))
        self.call(resource, "/Settings", settings + "save")
        self.call(resource, "/", "org.freedesktop.Akonadi.Resource.setName", "string:" + name)
        self.call(resource, "/", "org.freedesktop.Akonadi.Agent.Control.reconfigure")
        self.resources.append(identifier)
        return identifier

    def log_tail(self):
        """The end of what Akonadi's processes wrote, for a failure's message."""
        try:
            with open(self.log, errors="replace") as f:
                return f.read()[-2000:]
        except FileNotFoundError:
            return "(no log)"

    def _end(self, pids):
        """Waits for the processes to end; ends those that do not within 30 s."""
        deadline = time.monotonic() + 30
        for pid in sorted(pids):
            while _alive(pid) and time.monotonic() < deadline:
                time.sleep(0.05)
            if _alive(pid):
                os.kill(pid, 9)


def _alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().split(") ")[-1][0] != "Z"
    except FileNotFoundError:
        return False
