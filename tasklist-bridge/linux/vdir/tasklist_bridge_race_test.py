"""Two bridges and todoman racing on one task: no acknowledged write is lost, no refused one
appears. The long runs are in make bench; these are the short ones."""
import os
import sys
import tempfile
import unittest

from testlib import store_races

BINARY = os.environ["TASKLIST_BRIDGE"]


class Races(unittest.TestCase):
    def test_two_bridges_updating_and_moving_one_task(self):
        with tempfile.TemporaryDirectory(prefix="tasklist-race-") as folder:
            outcomes, lost, phantoms = store_races.two_bridges(BINARY, folder, 300, move_every=7)
        print(f"two bridges: {outcomes}", file=sys.stderr)
        self.assertEqual((lost, phantoms), (0, 0), outcomes)
        self.assertLessEqual(set(outcomes), {"ok", "conflict"}, outcomes)
        self.assertGreater(outcomes.get("ok", 0), 0)

    def test_two_bridges_and_todoman(self):
        with tempfile.TemporaryDirectory(prefix="tasklist-race-") as folder:
            outcomes, edits, todoman_lost, _, _ = store_races.bridges_and_todoman(
                BINARY, folder, 40)
        print(f"bridges while todoman edits ({edits} edits): {outcomes}", file=sys.stderr)
        self.assertGreater(edits, 0, "todoman never got an edit in")
        self.assertEqual(todoman_lost, 0, outcomes)
        self.assertLessEqual(set(outcomes), {"ok", "conflict"}, outcomes)


if __name__ == "__main__":
    unittest.main()
