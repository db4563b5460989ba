"""End-to-end: the real capture-watch binary against a private, headless PipeWire with
WirePlumber and pipewire-pulse, as most Linux desktops run them."""
import os
import shutil
import subprocess
import unittest

from capture_watch_cases import ServerCases
from testlib.strict_run import MACHINE_CANNOT
from testlib import private_pipewire
from testlib.lines import stop
from testlib.private_pipewire import PrivatePipewire


@unittest.skipUnless(private_pipewire.available(),
                     MACHINE_CANNOT + "run PipeWire beside its PulseAudio desktop")
class OnPipewire(ServerCases, unittest.TestCase):
    make_server = PrivatePipewire

    def test_pw_record_is_a_recording_too(self):
        self.start_watch()
        self.assertEqual(self.lines.next(), "IDLE")
        rec = self.server.pw_record("mic1")
        self.clients.append(rec)
        self.assertEqual(self.lines.next(), "IN_USE")
        stop(rec)
        self.assertEqual(self.lines.next(), "IDLE")

    def test_a_loopback_source_as_the_default(self):
        # The usual noise-suppression set-up: a source made by a loopback (or a
        # filter chain). pipewire-pulse tells only its source outputs' events.
        loop = subprocess.Popen(
            ["pw-loopback", "--capture-props=node.target=mic1",
             "--playback-props=media.class=Audio/Source node.name=clean node.description=clean"],
            env=self.server.env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL)
        self.clients.append(loop)
        self.server.wait_for("the loopback source",
                             lambda: self.server.source_state("clean") is not None)
        self.server.pactl("set-default-source", "clean")
        self.start_watch()
        self.assertEqual(self.lines.next(), "IDLE")
        rec = self.record("clean")
        self.assertEqual(self.lines.next(), "IN_USE")
        stop(rec)
        self.assertEqual(self.lines.next(), "IDLE")

    def test_the_socket_folder_removed_and_made_again(self):
        self.start_watch()
        self.assertEqual(self.lines.next(), "IDLE")
        self.server.kill_server()
        shutil.rmtree(os.path.join(self.server.runtime, "pulse"))
        self.server.start_server()  # makes the folder again, then its socket
        self.record("mic1")
        self.assertEqual(self.lines.next(10), "IN_USE", self.server.describe())


if __name__ == "__main__":
    unittest.main()
