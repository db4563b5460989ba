"""A private PulseAudio server with no sound card, for tests and the demo.

Two null-source microphones, mic1 (the default) and mic2, with the socket and
all state in a folder of the caller's.
"""
import os
import subprocess
import time

from testlib.pulse_client import PulseClient

CONFIG = """\
load-module module-native-protocol-unix auth-anonymous=1
load-module module-null-sink sink_name=speaker
load-module module-null-source source_name=mic1
load-module module-null-source source_name=mic2
set-default-source mic1
load-module module-suspend-on-idle timeout=1
"""


class PrivatePulse(PulseClient):
    def __init__(self, folder):
        self.folder = folder
        self.proc = None
        os.makedirs(folder, exist_ok=True)
        self.env = dict(os.environ)
        self.env.pop("DBUS_SESSION_BUS_ADDRESS", None)
        self.env.update(
            HOME=folder,
            XDG_RUNTIME_DIR=folder,
            PULSE_RUNTIME_PATH=folder,
            PULSE_STATE_PATH=folder,
            PULSE_SERVER="unix:" + os.path.join(folder, "native"),
        )
        self.config = os.path.join(folder, "server.pa")
        with open(self.config, "w") as f:
            f.write(CONFIG)

    def start(self):
        self.proc = subprocess.Popen(
            ["pulseaudio", "-n", "-F", self.config, "--daemonize=no", "--use-pid-file=no",
             "--exit-idle-time=-1", "--realtime=no", "--high-priority=no",
             "--log-target=file:" + os.path.join(self.folder, "server.log")],
            env=self.env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            if self.pactl("info", check=False).returncode == 0:
                return
            if self.proc.poll() is not None:
                break
            time.sleep(0.05)
        raise RuntimeError("private PulseAudio did not start; see " + self.folder)

    def stop(self):
        """Ends the server, as PrivatePipewire.stop does."""
        self.kill()

    def kill(self):
        if self.proc and self.proc.poll() is None:
            self.proc.kill()
        if self.proc:
            self.proc.wait()

    # The sound server itself, as the tests of either server name it.
    kill_server = kill
    start_server = start

    def server_pid(self):
        return self.proc.pid

    def pactl(self, *args, check=True):
        return subprocess.run(["pactl", *args], env=self.env, check=check,
                              stdin=subprocess.DEVNULL, capture_output=True, text=True)

    def wait_for(self, what, ready, timeout=20):
        deadline = time.monotonic() + timeout
        while not ready():
            if time.monotonic() > deadline:
                raise AssertionError(f"{what}: not in {timeout} s")
            time.sleep(0.02)

    def module_of(self, source):
        for line in self.pactl("list", "modules", "short").stdout.splitlines():
            if f"source_name={source}" in line:
                return line.split("\t")[0]
        raise AssertionError(f"no module for {source}")
