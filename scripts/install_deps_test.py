"""scripts/install-deps: what it would install on machines of each kind, without installing."""
import os
import subprocess
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "install-deps")
FAKE_DPKG_QUERY = """#!/bin/sh
# Answers as dpkg-query -W -f='${Status}' PACKAGE does, from the list below.
for p in $INSTALLED; do
  if [ "$p" = "$3" ]; then printf 'install ok installed'; exit 0; fi
done
exit 1
"""


def planned(installed, *args):
    """The apt-get command install-deps would run when `installed` are the packages."""
    with tempfile.TemporaryDirectory() as folder:
        fake = os.path.join(folder, "dpkg-query")
        with open(fake, "w") as f:
            f.write(FAKE_DPKG_QUERY)
        os.chmod(fake, 0o755)
        env = dict(os.environ, PATH=folder + ":" + os.environ["PATH"], INSTALLED=" ".join(installed))
        done = subprocess.run([SCRIPT, "--print", *args], env=env, capture_output=True, text=True,
                              check=True)
        return done.stdout.split()


class InstallDeps(unittest.TestCase):
    def test_a_pipewire_desktop_gets_no_pulseaudio(self):
        command = planned(["pipewire-audio", "gnome-core"])
        self.assertIn("--no-remove", command)
        self.assertNotIn("pulseaudio", command)
        self.assertIn("pipewire-pulse", command)

    def test_a_pulseaudio_desktop_gets_no_pipewire(self):
        command = planned(["pulseaudio"])
        self.assertNotIn("pipewire-pulse", command)
        self.assertNotIn("pulseaudio", command)  # there already
        self.assertIn("pulseaudio-utils", command)

    def test_a_machine_without_sessions_gets_both(self):
        command = planned([])
        self.assertIn("pulseaudio", command)
        self.assertIn("pipewire-pulse", command)

    def test_kdes_task_store_is_built_on_this_releases_qt(self):
        # Akonadi's client library: KF5's on Qt 5 in Debian 12, KDE PIM 6's on Qt 6 in 13.
        with open("/etc/os-release") as f:
            bookworm = "VERSION_CODENAME=bookworm" in f.read().split()
        command = planned([], "build")
        wanted, unwanted = (("libkf5akonadi-dev", "qtbase5-dev"), ("libakonadi-dev",)) if bookworm \
            else (("libakonadi-dev", "qt6-base-dev", "extra-cmake-modules"), ("libkf5akonadi-dev",))
        for package in wanted:
            self.assertIn(package, command)
        for package in unwanted:
            self.assertNotIn(package, command)
        self.assertNotIn("akonadi-server", command)  # only the tests need a server
        self.assertIn("akonadi-server", planned([]))

    def test_building_needs_no_sound_server(self):
        command = planned([], "build")
        self.assertNotIn("pulseaudio", command)
        self.assertNotIn("pipewire", command)
        self.assertIn("libpulse-dev", command)

    def test_what_it_would_install_here_removes_nothing(self):
        # As on a machine with this one's sound server and nothing else of ours, so
        # that there is a whole command to try even where everything is installed.
        session = [p for p in ("pipewire-audio", "pipewire-pulse", "pulseaudio")
                   if subprocess.run(["dpkg-query", "-W", "-f=${Status}", p],
                                     capture_output=True, text=True).stdout
                   == "install ok installed"]
        command = planned(session)
        self.assertEqual(command[:2], ["apt-get", "install"], command)
        simulated = subprocess.run(["apt-get", "-s", *command[1:]], capture_output=True,
                                   text=True)
        self.assertEqual(simulated.returncode, 0, simulated.stderr)
        self.assertNotIn("Remv ", simulated.stdout)


if __name__ == "__main__":
    unittest.main()
