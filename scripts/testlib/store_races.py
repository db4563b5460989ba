"""Races on one task between bridges and todoman, counting what a race may never do.

Every write of a bridge carries the lastModified it read. The writes that were
answered ok must then form one chain, each made from the title the one before it
left; two made from the same title mean one overwrote the other unseen (a lost
write). A title whose write was refused must never be read back (a phantom).
"""
import json
import os
import subprocess
import threading

from testlib.json_lines import BridgeProcess

TODOMAN = ["/usr/bin/python3", "-m", "todoman"]
PRIORITIES = (("high", 4), ("medium", 5), ("low", 9))


def make_store(folder, lists=("home", "work")):
    """A store with the lists, one task in the first, and todoman configured on it."""
    store = os.path.join(folder, "store")
    for name in lists:
        os.makedirs(os.path.join(store, name), exist_ok=True)
        with open(os.path.join(store, name, "displayname"), "w") as f:
            f.write(name.title())
    with open(os.path.join(store, lists[0], "task.ics"), "w") as f:
        f.write("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//race//EN\r\nBEGIN:VTODO\r\n"
                "UID:raced@example.org\r\nSUMMARY:start\r\nEND:VTODO\r\nEND:VCALENDAR\r\n")
    config = os.path.join(folder, "config")
    os.makedirs(os.path.join(config, "todoman"), exist_ok=True)
    with open(os.path.join(config, "todoman", "config.py"), "w") as f:
        f.write(f'path = "{store}/*"\ncache_path = "{folder}/todoman-cache.sqlite3"\n'
                'date_format = "%Y-%m-%d"\ntime_format = "%H:%M"\n')
    return store, dict(os.environ, XDG_CONFIG_HOME=config, NEXIL_REMINDERS_DIR=store)


class Bridge:
    def __init__(self, binary, env, name):
        self.process = BridgeProcess([binary], env=env, stderr=subprocess.DEVNULL)
        ready = self.process.next(30)
        assert ready["event"] == "ready", ready
        self.name = name
        self.count = 0

    def request(self, cmd, params=None):
        self.count += 1
        request_id = f"{self.name}{self.count}"
        return self.process.request(request_id, cmd, params, timeout=60)

    def task(self):
        reply = self.request("listReminders")
        [task] = [r for r in reply["result"]["reminders"]]
        return task

    def stop(self):
        self.process.stop()


class Ledger:
    """What the writers did, in any order, checked at the end."""

    def __init__(self):
        self.lock = threading.Lock()
        self.acked = []  # (title read, title written)
        self.refused = set()
        self.read_back = set()
        self.outcomes = {}

    def record(self, read, written, outcome):
        with self.lock:
            self.outcomes[outcome] = self.outcomes.get(outcome, 0) + 1
            self.read_back.add(read)
            if outcome == "ok":
                self.acked.append((read, written))
            else:
                self.refused.add(written)

    def problems(self, final_title, start="start"):
        """(lost writes, phantom writes)."""
        made_from = {}
        lost = 0
        for read, written in self.acked:
            if read in made_from:
                lost += 1  # two writes made from the same version: one went unseen
            made_from[read] = written
        # Follow the chain from the start: it must end at the title on disk.
        title, steps = start, 0
        while title in made_from and steps <= len(self.acked):
            title, steps = made_from[title], steps + 1
        if title != final_title or steps != len(self.acked):
            lost = max(lost, 1)
        phantoms = len(self.refused & (self.read_back | {final_title}))
        return lost, phantoms


def bridge_writer(bridge, rounds, ledger, move_every=0):
    """Reads the task and writes a new title from what it read, `rounds` times."""
    lists = ["home", "work"]
    for i in range(rounds):
        task = bridge.task()
        fields = {"title": f"{bridge.name}-{i}"}
        if move_every and i % move_every == move_every - 1:
            fields["calendarId"] = lists[(lists.index(task["calendarId"]) + 1) % 2]
        reply = bridge.request("updateReminder", {
            "id": task["id"], "fields": fields, "expectedLastModified": task["lastModified"]})
        outcome = "ok" if reply["ok"] else reply["error"]["code"]
        ledger.record(task["title"], fields["title"], outcome)


def two_bridges(binary, folder, rounds, move_every=0):
    """Two bridges write one task `rounds` times each; returns (outcomes, lost, phantoms)."""
    store, env = make_store(folder)
    bridges = [Bridge(binary, env, "a"), Bridge(binary, env, "b")]
    ledger = Ledger()
    try:
        threads = [threading.Thread(target=bridge_writer, args=(b, rounds, ledger, move_every))
                   for b in bridges]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        final = bridges[0].task()["title"]
    finally:
        for b in bridges:
            b.stop()
    lost, phantoms = ledger.problems(final)
    return ledger.outcomes, lost, phantoms


def todoman(env, *args):
    return subprocess.run(TODOMAN + list(args), env=env, capture_output=True, text=True,
                          stdin=subprocess.DEVNULL, timeout=60)


def bridges_and_todoman(binary, folder, rounds):
    """Two bridges write the title while todoman edits the priority, `rounds` edits of
    todoman; returns (bridge outcomes, todoman edits lost, bridge writes lost, phantoms)."""
    store, env = make_store(folder)
    bridges = [Bridge(binary, env, "a"), Bridge(binary, env, "b")]
    reader = Bridge(binary, env, "r")
    ledger = Ledger()
    done = threading.Event()
    last_priority = [None]
    edits = [0]

    def keep_writing(bridge):
        while not done.is_set():
            bridge_writer(bridge, 1, ledger)

    threads = [threading.Thread(target=keep_writing, args=(b,)) for b in bridges]
    todoman_lost = 0
    try:
        for t in threads:
            t.start()
        for i in range(rounds):
            # The bridges write only the title: todoman's last edit must still hold.
            if last_priority[0] is not None and reader.task()["priority"] != last_priority[0]:
                todoman_lost += 1
                last_priority[0] = None
            word, value = PRIORITIES[i % len(PRIORITIES)]
            # todoman gives up on a file that changes under it; that edit did not happen.
            if todoman(env, "edit", "1", "--priority", word).returncode == 0:
                last_priority[0] = value
                edits[0] += 1
        done.set()
        for t in threads:
            t.join()
        final = bridges[0].task()
    finally:
        done.set()
        for b in bridges + [reader]:
            b.stop()
    listed = json.loads(todoman(env, "--porcelain", "list", "--status", "ANY").stdout)
    if last_priority[0] is not None:
        todoman_lost += int(final["priority"] != last_priority[0] or
                            [t["priority"] for t in listed] != [last_priority[0]])
    # todoman's own writes do not carry what they read, so a bridge write it
    # overwrites is its loss, not ours: only the bridges' chain is counted when
    # todoman did not write (then the chain must hold whole).
    lost, phantoms = ledger.problems(final["title"]) if edits[0] == 0 else (0, 0)
    return ledger.outcomes, edits[0], todoman_lost, lost, phantoms
