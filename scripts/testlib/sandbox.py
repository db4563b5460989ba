"""A Flatpak-like sandbox made with bubblewrap, for tests: the root in memory (tmpfs), the
system read-only, a made-up /.flatpak-info, a home with only the app's own folder in it
(~/.var/app/ID, kept on the host), and whatever folders a test binds in as --filesystem=
permissions would. Read from Flatpak's own set-up (flatpak-run.c); its seccomp rules are
left out."""
import json
import os
import re
import shutil
import subprocess

APP_ID = "org.nexil.Test"
DOCS = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))),
                    "docs", "flatpak.md")


def finish_args():
    """The permissions docs/flatpak.md gives the app, as its manifest lists them."""
    with open(DOCS) as f:
        block = re.search(r"<!-- finish-args -->\n```json\n(.*?)```", f.read(), re.S).group(1)
    return json.loads("{" + block + "}")["finish-args"]


def permitted(kind):
    """The values of one kind of permission: "system-talk-name", "talk-name", "socket"."""
    prefix = f"--{kind}="
    return [arg[len(prefix):] for arg in finish_args() if arg.startswith(prefix)]

FLATPAK_INFO = """\
[Application]
name={app}
runtime=runtime/org.freedesktop.Platform/x86_64/24.08

[Context]
shared=ipc;
filesystems={filesystems}
"""


def available():
    return shutil.which("bwrap") is not None


class Sandbox:
    def __init__(self, folder, filesystems=""):
        """folder: the host's side of it all; filesystems: as /.flatpak-info lists them."""
        self.folder = folder
        self.home = os.path.join(folder, "home")
        self.app_data = os.path.join(self.home, ".var", "app", APP_ID)
        for sub in ("data", "config", "cache"):
            os.makedirs(os.path.join(self.app_data, sub), exist_ok=True)
        self.info = os.path.join(folder, "flatpak-info")
        with open(self.info, "w") as f:
            f.write(FLATPAK_INFO.format(app=APP_ID, filesystems=filesystems))
        self.env = dict(os.environ, HOME=self.home,
                        XDG_DATA_HOME=os.path.join(self.app_data, "data"),
                        XDG_CONFIG_HOME=os.path.join(self.app_data, "config"),
                        XDG_CACHE_HOME=os.path.join(self.app_data, "cache"))

    def argv(self, command, binds=(), sockets=None):
        """bwrap's command line running command inside; binds: host folders bound in at the
        same path, as --filesystem= does; sockets: {host socket: where inside}, as Flatpak
        binds its bus proxies (/run/flatpak/bus) and the sound server."""
        args = ["bwrap", "--die-with-parent", "--tmpfs", "/",
                "--ro-bind", "/usr", "/usr", "--ro-bind", "/etc", "/etc"]
        for top in ("bin", "sbin", "lib", "lib32", "lib64", "libx32"):
            path = "/" + top
            if os.path.islink(path):
                args += ["--symlink", os.readlink(path), path]
            elif os.path.isdir(path):
                args += ["--ro-bind", path, path]
        # /tmp stays on the root, in memory, as Flatpak leaves it without --filesystem=/tmp.
        args += ["--proc", "/proc", "--dev", "/dev",
                 "--dir", self.home, "--bind", self.app_data, self.app_data,
                 "--ro-bind", self.info, "/.flatpak-info",
                 # The program itself, where the build put it.
                 "--ro-bind", os.path.dirname(os.path.abspath(command[0])),
                 os.path.dirname(os.path.abspath(command[0]))]
        for folder in binds:
            args += ["--bind", folder, folder]
        for host, inside in (sockets or {}).items():
            args += ["--bind", host, inside]
        return args + ["--", *command]

    @staticmethod
    def why_silent(argv, env):
        """Why a program started with argv (from Sandbox.argv) may have said nothing: the
        same sandbox is set up again around /usr/bin/true, and bubblewrap's own error, if it
        cannot set it up, is told (a program's silence hides it otherwise)."""
        probe = argv[:argv.index("--") + 1] + ["/usr/bin/true"]
        done = subprocess.run(probe, env=env, stdin=subprocess.DEVNULL, capture_output=True,
                              text=True, timeout=30)
        if done.returncode == 0:
            return "the sandbox itself starts"
        return f"the sandbox itself fails (status {done.returncode}): {done.stderr.strip()}"
