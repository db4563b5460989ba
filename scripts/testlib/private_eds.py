"""A private, headless evolution-data-server for tests: a session bus of its own whose
service folder holds EDS's registry and calendar factory, and HOME and every XDG folder
in a temporary one. The services start on first use and end with the bus."""
import glob
import json
import os
import shutil
import subprocess

from testlib.private_session import PrivateSession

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


class PrivateEds(PrivateSession):
    def __init__(self, folder):
        services = os.path.join(folder, "services")
        os.makedirs(services, exist_ok=True)
        for service in SERVICES:
            shutil.copy(os.path.join(SERVICE_FOLDER, service), services)
        super().__init__(folder, services, {"GSETTINGS_BACKEND": "keyfile", "GIO_USE_VFS": "local"})

    def start(self):
        self.start_bus()

    def stop(self):
        """Ends the bus; EDS's services end with it."""
        self.stop_bus()

    def client(self, *commands):
        """Runs commands through another EDS client; their answers, in order."""
        done = subprocess.run(["/usr/bin/python3", CLIENT] + [json.dumps(c) for c in commands],
                              env=self.env, capture_output=True, text=True, timeout=120)
        if done.returncode != 0:
            raise RuntimeError(f"the EDS client failed: {done.stderr[-2000:]}")
        return [json.loads(line) for line in done.stdout.splitlines()]

    def factory_pid(self):
        """The process id of the calendar factory the bus started, if it runs."""
        return self.owner(FACTORY)
