"""A private CalDAV server (Radicale) on 127.0.0.1 and vdirsyncer syncing a vdir with it,
for tests. Everything lives in a folder of the caller's; the server is stopped by
process id."""
import http.client
import os
import socket
import subprocess
import time

from testlib.lines import stop

VDIRSYNCER_CONFIG = """\
[general]
status_path = "{folder}/vdirsyncer-status"

[pair tasks]
a = "tasks_local"
b = "tasks_server"
collections = ["from b"]
metadata = ["displayname", "color"]

[storage tasks_local]
type = "filesystem"
path = "{store}"
fileext = ".ics"

[storage tasks_server]
type = "caldav"
url = "http://127.0.0.1:{port}/user/"
username = "user"
password = "unused"
item_types = ["VTODO"]
"""


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class PrivateCaldav:
    def __init__(self, folder):
        self.folder = folder
        self.store = os.path.join(folder, "store")
        self.port = free_port()
        self.proc = None
        self.config = os.path.join(folder, "vdirsyncer.conf")
        with open(self.config, "w") as f:
            f.write(VDIRSYNCER_CONFIG.format(folder=folder, store=self.store, port=self.port))
        self.env = dict(os.environ, VDIRSYNCER_CONFIG=self.config, HOME=folder)

    def start(self):
        log = open(os.path.join(self.folder, "radicale.log"), "w")
        self.proc = subprocess.Popen(
            ["radicale", "--storage-filesystem-folder", os.path.join(self.folder, "collections"),
             "--server-hosts", f"127.0.0.1:{self.port}", "--auth-type", "none",
             "--rights-type", "owner_only", "--logging-level", "warning"],
            stdin=subprocess.DEVNULL, stdout=log, stderr=log, env=self.env)
        log.close()
        deadline = time.monotonic() + 20
        while True:
            try:
                self.request("OPTIONS", "/")
                return
            except OSError:
                if time.monotonic() > deadline or self.proc.poll() is not None:
                    raise RuntimeError("Radicale did not start; see " + self.folder)
                time.sleep(0.05)

    def stop(self):
        if self.proc:
            stop(self.proc)

    def request(self, method, path, body=None, headers=None):
        """(status, body) of one request as user "user"."""
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=20)
        try:
            all_headers = {"Authorization": "Basic dXNlcjp1bnVzZWQ="}  # user:unused
            all_headers.update(headers or {})
            connection.request(method, path, body=body, headers=all_headers)
            response = connection.getresponse()
            return response.status, response.read().decode()
        finally:
            connection.close()

    def make_task_list(self, name, title):
        body = ('<?xml version="1.0"?><C:mkcalendar xmlns:D="DAV:" '
                'xmlns:C="urn:ietf:params:xml:ns:caldav"><D:set><D:prop>'
                f'<D:displayname>{title}</D:displayname><C:supported-calendar-component-set>'
                '<C:comp name="VTODO"/></C:supported-calendar-component-set>'
                '</D:prop></D:set></C:mkcalendar>')
        status, text = self.request("MKCALENDAR", f"/user/{name}/", body,
                                    {"Content-Type": "application/xml"})
        assert status == 201, (status, text)

    def put(self, collection, name, text):
        status, body = self.request("PUT", f"/user/{collection}/{name}", text,
                                    {"Content-Type": "text/calendar"})
        assert status in (201, 204), (status, body)

    def get(self, collection, name):
        return self.request("GET", f"/user/{collection}/{name}")

    def items(self, collection):
        """The names of the items in the collection."""
        status, body = self.request("PROPFIND", f"/user/{collection}/", None, {"Depth": "1"})
        assert status == 207, (status, body)
        names = []
        for part in body.split("<D:href>")[1:] if "<D:href>" in body else body.split("<href>")[1:]:
            href = part.split("<")[0]
            if href.endswith(".ics"):
                names.append(href.rsplit("/", 1)[1])
        return names

    def vdirsyncer(self, *args):
        """Runs vdirsyncer; (exit status, output)."""
        done = subprocess.run(["vdirsyncer", *args], env=self.env, capture_output=True,
                              text=True, input="y\n" * 10, timeout=120)
        return done.returncode, done.stdout + done.stderr

    def sync(self):
        status, output = self.vdirsyncer("sync")
        assert status == 0 and "error" not in output.lower(), output
        return output
