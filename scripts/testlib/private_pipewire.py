"""A private, headless PipeWire with WirePlumber and its pulse server, for tests.

No systemd, no sound card: a private session bus, every folder in a temporary one, two
virtual microphones (mic1, the default, and mic2) and a sink. Each process is stopped by
its process id. The programs under test need only XDG_RUNTIME_DIR (in `env`)."""
import os
import shutil
import subprocess
import time

from testlib.lines import stop
from testlib.pulse_client import PulseClient

NODES = """\
context.objects = [
  { factory = adapter
    args = { factory.name = support.null-audio-sink node.name = "mic1"
             media.class = "Audio/Source/Virtual" audio.position = [ MONO ]
             priority.session = 2000 } }
  { factory = adapter
    args = { factory.name = support.null-audio-sink node.name = "mic2"
             media.class = "Audio/Source/Virtual" audio.position = [ MONO ]
             priority.session = 1000 } }
  { factory = adapter
    args = { factory.name = support.null-audio-sink node.name = "speaker"
             media.class = "Audio/Sink" audio.position = [ FL FR ] } }
]
"""


def available():
    return all(shutil.which(p) for p in ("pipewire", "wireplumber", "pipewire-pulse", "pactl"))


class PrivatePipewire(PulseClient):
    def __init__(self, folder):
        self.folder = folder
        self.runtime = os.path.join(folder, "runtime")
        for sub in ("runtime", "config/pipewire/pipewire.conf.d", "state", "home"):
            os.makedirs(os.path.join(folder, sub), exist_ok=True)
        os.chmod(self.runtime, 0o700)
        with open(os.path.join(folder, "config/pipewire/pipewire.conf.d/10-test-nodes.conf"),
                  "w") as f:
            f.write(NODES)
        self.env = dict(os.environ)
        for name in ("PULSE_SERVER", "PULSE_RUNTIME_PATH", "DISPLAY", "WAYLAND_DISPLAY"):
            self.env.pop(name, None)
        self.env.update(
            XDG_RUNTIME_DIR=self.runtime, PIPEWIRE_RUNTIME_DIR=self.runtime,
            XDG_CONFIG_HOME=os.path.join(folder, "config"),
            XDG_STATE_HOME=os.path.join(folder, "state"), HOME=os.path.join(folder, "home"),
            DBUS_SESSION_BUS_ADDRESS="unix:path=" + os.path.join(self.runtime, "bus"))
        self.procs = {}

    def spawn(self, name, argv):
        log = open(os.path.join(self.folder, name + ".log"), "a")
        self.procs[name] = subprocess.Popen(argv, env=self.env, stdin=subprocess.DEVNULL,
                                            stdout=log, stderr=log)
        log.close()

    def wait_for(self, what, ready, timeout=20):
        deadline = time.monotonic() + timeout
        while not ready():
            if time.monotonic() > deadline:
                logs = ""
                for name in self.procs:
                    with open(os.path.join(self.folder, name + ".log")) as f:
                        logs += f"--- {name} (exit {self.procs[name].poll()}):\n{f.read()[-1500:]}"
                raise RuntimeError(f"{what}: not in {timeout} s\n{logs}")
            time.sleep(0.02)

    def start(self):
        self.spawn("dbus", ["dbus-daemon", "--session", "--nofork",
                            "--address=unix:path=" + os.path.join(self.runtime, "bus")])
        self.wait_for("dbus", lambda: os.path.exists(os.path.join(self.runtime, "bus")))
        self.spawn("pipewire", ["pipewire"])
        self.wait_for("pipewire", lambda: os.path.exists(os.path.join(self.runtime, "pipewire-0")))
        self.spawn("wireplumber", ["wireplumber"])
        self.start_pulse()
        # WirePlumber picks the default a moment after it starts.
        self.wait_for("the default source", lambda: self.default_source() == "mic1")

    def start_pulse(self):
        # pipewire-pulse makes its folder after finding none (stat, then mkdir);
        # the pactl that waits for it makes the same folder meanwhile, and the
        # loser of that race exits. Made first, it is there for both.
        os.makedirs(os.path.join(self.runtime, "pulse"), mode=0o700, exist_ok=True)
        self.spawn("pipewire-pulse", ["pipewire-pulse"])
        self.wait_for("pipewire-pulse",
                      lambda: self.pactl("info", check=False, timeout=5).returncode == 0)

    def kill_server(self):
        self.kill("pipewire-pulse")

    def start_server(self):
        self.start_pulse()

    def server_pid(self):
        return self.procs["pipewire-pulse"].pid

    def kill(self, name):
        proc = self.procs.pop(name, None)
        if proc:
            stop(proc)

    def stop(self):
        for name in ("pipewire-pulse", "wireplumber", "pipewire", "dbus"):
            self.kill(name)
        for proc in self.procs.values():
            stop(proc)

    def pactl(self, *args, check=True, timeout=30):
        try:
            return subprocess.run(["pactl", *args], env=self.env, check=check,
                                  stdin=subprocess.DEVNULL, capture_output=True, text=True,
                                  timeout=timeout)
        except subprocess.TimeoutExpired:
            if check:
                raise
            return subprocess.CompletedProcess(["pactl", *args], 1, "", "timed out")

    def default_source(self):
        done = self.pactl("get-default-source", check=False)
        return done.stdout.strip() if done.returncode == 0 else None

    def pw_record(self, source):
        """A recording from source by pw-record; stop it with testlib.lines.stop."""
        return subprocess.Popen(["pw-record", "--target", source, "/dev/null"],
                                env=self.env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

