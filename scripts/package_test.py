"""The Debian package that make package builds: its files, its dependencies, and each
program run once from it (installed with dpkg -i when we are root, else unpacked)."""
import glob
import os
import subprocess
import sys
import tempfile
import unittest

BUILD = os.environ.get("BUILD", "build")
PROGRAMS = ("notebook-bridge", "tasklist-bridge", "capture-watch")


def package():
    [deb] = glob.glob(os.path.join(BUILD, "nexil-helpers_*.deb"))
    return deb


def run(*argv):
    return subprocess.run(argv, capture_output=True, text=True, check=True).stdout


class Package(unittest.TestCase):
    def test_it_holds_the_programs_and_their_documents(self):
        listing = run("dpkg-deb", "-c", package())
        for program in PROGRAMS:
            self.assertIn(f"./usr/libexec/nexil/{program}", listing)
        for document in ("README.md", "protocol.md", "LICENSE"):
            self.assertIn(f"./usr/share/doc/nexil-helpers/{document}", listing)

    def test_it_names_the_libraries_it_needs(self):
        depends = run("dpkg-deb", "-f", package(), "Depends")
        for library in ("libical3", "libpulse0", "libsdbus-c++1", "tzdata"):
            self.assertIn(library, depends)

    def test_each_program_runs_from_it(self):
        if os.geteuid() == 0:
            run("dpkg", "-i", package())
            try:
                for program in PROGRAMS:
                    self.assertTrue(run(f"/usr/libexec/nexil/{program}", "--version")
                                    .startswith(program + " "))
            finally:
                run("dpkg", "-r", "nexil-helpers")
            return
        with tempfile.TemporaryDirectory() as root:
            run("dpkg-deb", "-x", package(), root)
            for program in PROGRAMS:
                self.assertTrue(run(os.path.join(root, "usr/libexec/nexil", program), "--version")
                                .startswith(program + " "))

    def test_lintian_finds_no_error(self):
        done = subprocess.run(["lintian", "--no-tag-display-limit", package()],
                              capture_output=True, text=True)
        print(done.stdout, file=sys.stderr)
        self.assertNotIn("E: ", done.stdout)


if __name__ == "__main__":
    unittest.main()
