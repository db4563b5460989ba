"""Fault tests: the tasklist bridge racing todoman, and killed in the middle of saving."""
import os
import signal
import sys
import threading
import unittest

import tasklist_bridge_todoman_e2e_test as todoman_case

PRIORITIES = (("high", 4), ("medium", 5), ("low", 9))


class Faults(todoman_case.TodomanStoreCase):
    def test_racing_todoman_loses_no_edit(self):
        self.todoman("new", "-l", "Home", "Contested")
        bridge = self.start_bridge()
        [task] = self.reminders(bridge)
        done = threading.Event()
        last_priority = [None]

        def todoman_edits():
            i = 0
            while not done.is_set():
                word, value = PRIORITIES[i % len(PRIORITIES)]
                i += 1
                try:
                    self.todoman("edit", "1", "--priority", word)
                    last_priority[0] = value
                except AssertionError:
                    pass  # todoman met a file in the middle of changing, and gave up

        editor = threading.Thread(target=todoman_edits)
        editor.start()
        outcomes = {}
        try:
            for i in range(1000):
                current = bridge.request(f"g{i}", "getReminder", {"id": task["id"]})
                reply = bridge.request(f"u{i}", "updateReminder", {
                    "id": task["id"], "fields": {"title": f"round {i}"},
                    "expectedLastModified": current["result"]["reminder"]["lastModified"]})
                outcome = "ok" if reply["ok"] else reply["error"]["code"]
                outcomes[outcome] = outcomes.get(outcome, 0) + 1
        finally:
            done.set()
            editor.join()
        print(f"bridge writes while todoman edits: {outcomes}", file=sys.stderr)
        self.assertLessEqual(set(outcomes), {"ok", "conflict", "saveFailed"}, outcomes)
        self.assertGreater(outcomes.get("ok", 0), 0)
        self.assertIsNotNone(last_priority[0], "todoman never got an edit in")
        # Every bridge write kept the priority it found, so todoman's last one stands.
        final = bridge.request("f", "getReminder", {"id": task["id"]})["result"]["reminder"]
        self.assertEqual(final["priority"], last_priority[0], outcomes)
        self.assertEqual([t["priority"] for t in self.todoman_tasks()], [last_priority[0]])

    def test_killed_in_the_middle_of_saving_the_store_stays_whole(self):
        for i in range(20):
            self.todoman("new", "-l", "Home", f"task {i}")
        bridge = self.start_bridge()
        tasks = self.reminders(bridge)
        self.assertEqual(len(tasks), 20)
        for i in range(400):
            task = tasks[i % 20]
            bridge.send(f"u{i}", "updateReminder", {"id": task["id"], "fields": {
                "title": f"task {i % 20} v{i}", "notes": "x" * (i * 10)}})
        for i in range(60):
            bridge.reply(f"u{i}", timeout=60)
        os.kill(bridge.proc.pid, signal.SIGKILL)
        bridge.proc.wait()

        after = self.reminders(self.start_bridge())
        self.assertEqual(sorted(r["externalId"] for r in after),
                         sorted(t["externalId"] for t in tasks))
        # Each task is as it was or as one whole update left it: its title and its
        # notes from the same update, and that update one sent for this task.
        slot = {t["externalId"]: k for k, t in enumerate(tasks)}
        before = {t["externalId"]: (t["title"], t["notes"]) for t in tasks}
        for r in after:
            k = slot[r["externalId"]]
            versions = [before[r["externalId"]]] + [
                (f"task {k} v{i}", "x" * (i * 10)) for i in range(k, 400, 20)]
            self.assertTrue((r["title"], r["notes"]) in versions,
                            f"{r['title']!r} with {len(r['notes'] or '')} characters of notes "
                            "is no version sent for it")
        self.assertEqual(len(self.todoman_tasks()), 20)


if __name__ == "__main__":
    unittest.main()
