"""A private system bus with BlueZ mocked on it, for tests and the demo.

The bus is a dbus-daemon of our own; BlueZ is python-dbusmock running the
notebook template beside the bridge's code. Both are stopped by process id.
"""
import os
import subprocess
import time

import dbus

from testlib.lines import stop

TEMPLATE = os.path.join(os.path.dirname(__file__), "..", "..", "notebook-bridge",
                        "testing", "bluez_notebook_mock.py")
BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path={socket}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
  </policy>{extra}
</busconfig>
"""


class PrivateBluez:
    def __init__(self, folder, policy="", socket_folder=""):
        """policy: more <policy> elements for the bus, after the one that allows everything;
        socket_folder: where in folder the bus's socket lives (made by start_bus)."""
        os.makedirs(folder, exist_ok=True)
        self.folder = folder
        self.socket = os.path.join(folder, socket_folder, "system_bus_socket")
        self.address = "unix:path=" + self.socket
        self.env = dict(os.environ, DBUS_SYSTEM_BUS_ADDRESS=self.address)
        self.bus_proc = None
        self.mock_proc = None
        self.bus = None
        self.policy = policy

    def start_bus(self):
        os.makedirs(os.path.dirname(self.socket), exist_ok=True)
        if os.path.exists(self.socket):  # left by a bus that was killed
            os.unlink(self.socket)
        config = os.path.join(self.folder, "bus.conf")
        with open(config, "w") as f:
            f.write(BUS_CONFIG.format(socket=self.socket, extra=self.policy))
        self.bus_proc = subprocess.Popen(
            ["dbus-daemon", "--config-file=" + config, "--nofork", "--print-address=1"],
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.bus_proc.stdout.readline()  # printed once it listens
        self.bus = dbus.bus.BusConnection(self.address)

    def start_mock(self):
        log = open(os.path.join(self.folder, "mock.log"), "a")
        self.mock_proc = subprocess.Popen(
            ["/usr/bin/python3", "-m", "dbusmock", "--system", "--template", TEMPLATE],
            env=self.env, stdin=subprocess.DEVNULL, stdout=log, stderr=log)
        log.close()
        deadline = time.monotonic() + 20
        while not self.bus.name_has_owner("org.bluez"):
            if time.monotonic() > deadline or self.mock_proc.poll() is not None:
                raise RuntimeError("the BlueZ mock did not start; see " + self.folder)
            time.sleep(0.02)
        self.mock = dbus.Interface(self.bus.get_object("org.bluez", "/"), "org.bluez.Mock")

    def kill_mock(self):
        if self.mock_proc:
            stop(self.mock_proc)

    def kill_bus(self):
        """The system bus goes away, and BlueZ with it."""
        self.kill_mock()
        if self.bus:
            self.bus.close()
            self.bus = None
        if self.bus_proc:
            stop(self.bus_proc)
            self.bus_proc = None

    def unique_name_of(self, pid):
        """The unique bus name of the process pid, or None."""
        bus = dbus.Interface(self.bus.get_object("org.freedesktop.DBus", "/org/freedesktop/DBus"),
                             "org.freedesktop.DBus")
        for name in bus.ListNames():
            if name.startswith(":"):
                try:
                    if bus.GetConnectionUnixProcessID(name) == pid:
                        return str(name)
                except dbus.exceptions.DBusException:
                    pass
        return None

    def stop(self):
        self.kill_mock()
        if self.bus:
            self.bus.close()
        if self.bus_proc:
            stop(self.bus_proc)

    def discovering(self, adapter="hci0"):
        props = dbus.Interface(self.bus.get_object("org.bluez", "/org/bluez/" + adapter),
                               "org.freedesktop.DBus.Properties")
        return bool(props.Get("org.bluez.Adapter1", "Discovering"))

    def wait_discovering(self, adapter="hci0", timeout=10):
        deadline = time.monotonic() + timeout
        while not self.discovering(adapter):
            if time.monotonic() > deadline:
                raise AssertionError("nobody started a scan")
            time.sleep(0.01)

    def characteristic(self, device, uuid16):
        """The object path of a device's characteristic, found by its short UUID."""
        manager = dbus.Interface(self.bus.get_object("org.bluez", "/"),
                                 "org.freedesktop.DBus.ObjectManager")
        full = f"0000{uuid16}-0000-1000-8000-00805f9b34fb"
        for path, interfaces in manager.GetManagedObjects().items():
            chars = interfaces.get("org.bluez.GattCharacteristic1")
            if path.startswith(device + "/") and chars and chars["UUID"] == full:
                return path
        raise KeyError(uuid16)


def peripheral_id(adapter_address, device_address):
    """The identifier the bridge gives a device: both addresses and a mark."""
    raw = bytes.fromhex(device_address.replace(":", "") + adapter_address.replace(":", "")
                        + "4E58425A")
    h = raw.hex().upper()
    return f"{h[:8]}-{h[8:12]}-{h[12:16]}-{h[16:20]}-{h[20:]}"
