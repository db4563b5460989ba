"""The Debian package that make package builds: its files, its dependencies, and each
program run once from it. Nothing here touches the system's package database: the
package is unpacked into a temporary folder, and its installation only simulated."""
import glob
import os
import subprocess
import sys
import tempfile
import unittest

BUILD = os.environ.get("BUILD", "build")
PROGRAMS = ("notebook-bridge", "tasklist-bridge", "capture-watch")


def package(name="nexil-helpers"):
    [deb] = glob.glob(os.path.join(BUILD, name + "_*.deb"))
    return deb


def run(*argv, **kwargs):
    return subprocess.run(argv, capture_output=True, text=True, check=True, **kwargs).stdout


class Package(unittest.TestCase):
    def test_it_holds_the_programs_and_their_documents(self):
        listing = run("dpkg-deb", "-c", package())
        for program in PROGRAMS:
            self.assertIn(f"./usr/libexec/nexil/{program}", listing)
        for document in ("README.md", "protocol.md", "LICENSE"):
            self.assertIn(f"./usr/share/doc/nexil-helpers/{document}", listing)

    def test_it_names_the_libraries_it_needs(self):
        # Library packages carry their soname's version: libsdbus-c++1 on Debian 12,
        # libsdbus-c++2 on 13.
        depends = run("dpkg-deb", "-f", package(), "Depends")
        for library in (r"libical\d", r"libpulse\d", r"libsdbus-c\+\+\d", r"\btzdata\b"):
            self.assertRegex(depends, library)

    def test_kdes_task_store_is_a_package_of_its_own(self):
        # The base package pulls in no Qt; the module's package holds it, and needs the base
        # package of its own version and Akonadi's calendar serializer.
        self.assertNotIn("qt", run("dpkg-deb", "-f", package(), "Depends").lower())
        self.assertNotIn("akonadi.so", run("dpkg-deb", "-c", package()))
        self.assertEqual(run("dpkg-deb", "-f", package(), "Suggests").strip(),
                         "nexil-helpers-akonadi")
        module = package("nexil-helpers-akonadi")
        self.assertIn("./usr/libexec/nexil/tasklist-bridge-akonadi.so",
                      run("dpkg-deb", "-c", module))
        version = run("dpkg-deb", "-f", package(), "Version").strip()
        depends = run("dpkg-deb", "-f", module, "Depends")
        self.assertIn(f"nexil-helpers (= {version})", depends)
        self.assertRegex(depends, r"libqt\d?core|libqt6core|libkf5akonadicore|libkpim6akonadicore")
        self.assertRegex(depends, r"akonadicalendar")
        with tempfile.TemporaryDirectory() as root:
            run("dpkg-deb", "-x", module, root)
            symbols = run("nm", "-D", "--defined-only",
                          os.path.join(root, "usr/libexec/nexil/tasklist-bridge-akonadi.so"))
        self.assertIn("nexilConnectAkonadiStore", symbols)

    def test_it_installs_on_this_release(self):
        # What apt would do, simulated: the package's dependencies exist here.
        done = subprocess.run(["apt-get", "install", "--simulate", "--no-install-recommends",
                               os.path.abspath(package()),
                               os.path.abspath(package("nexil-helpers-akonadi"))],
                              capture_output=True, text=True)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.assertRegex(done.stdout, r"Inst nexil-helpers ")
        self.assertRegex(done.stdout, r"Inst nexil-helpers-akonadi ")

    def test_each_program_runs_from_it(self):
        with tempfile.TemporaryDirectory() as root:
            run("dpkg-deb", "-x", package(), root)
            for program in PROGRAMS:
                self.assertTrue(run(os.path.join(root, "usr/libexec/nexil", program), "--version")
                                .startswith(program + " "))

    def test_lintian_finds_no_error(self):
        # lintian leaves files in its temporary folder: give it one of ours.
        with tempfile.TemporaryDirectory(prefix="nexil-lintian-") as folder:
            done = subprocess.run(["lintian", "--no-tag-display-limit", package()],
                                  capture_output=True, text=True, env=dict(os.environ, TMPDIR=folder))
        print(done.stdout, file=sys.stderr)
        self.assertNotIn("E: ", done.stdout)

    def test_lintian_finds_no_error_in_the_module_package(self):
        with tempfile.TemporaryDirectory(prefix="nexil-lintian-") as folder:
            done = subprocess.run(["lintian", "--no-tag-display-limit",
                                   package("nexil-helpers-akonadi")],
                                  capture_output=True, text=True, env=dict(os.environ, TMPDIR=folder))
        print(done.stdout, file=sys.stderr)
        self.assertNotIn("E: ", done.stdout)


if __name__ == "__main__":
    unittest.main()
