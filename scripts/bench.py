"""make bench: each program measured side by side with the tool a user would otherwise use.

Usage: bench.py BUILD_DIR. Prints one table and writes it to bench/RESULTS.md. The
machine is shared and noisy, so every figure is a median of several runs and is
set against a peer measured in the same run.
"""
import json
import os
import re
import select
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import dbus  # noqa: E402

from testlib.input_abuse import peak_rss_mb  # noqa: E402
from testlib.json_lines import BridgeProcess  # noqa: E402
from testlib.lines import LineReader, stop  # noqa: E402
from testlib.private_bluez import PrivateBluez  # noqa: E402
from testlib.private_pulse import PrivatePulse  # noqa: E402
from testlib import private_eds, private_pipewire  # noqa: E402
from testlib import store_races  # noqa: E402

PACED, PACE_US = 2000, 2000
REMINDERS = 10_000
# The large store: a heavy user's years of tasks, in ten lists.
LARGE_REMINDERS, LARGE_LISTS = 100_000, 10
ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


class BenchError(Exception):
    """A measurement that could not be taken (a peer that did not answer, a wrong count)."""


def require(condition, why):
    if not condition:
        raise BenchError(why)


class Bench:
    """One run of the benchmarks: how many times each is repeated (BENCH_* in the
    environment shortens a run), and the table's rows so far."""

    def __init__(self, environ):
        self.runs = int(environ.get("BENCH_RUNS", "15"))
        # A start-up is a few milliseconds whose spread on a shared machine is larger
        # than the 1 ms it is judged by: many runs, compared in pairs.
        self.startup_runs = 4 * self.runs
        self.idle_seconds = int(environ.get("BENCH_IDLE_SECONDS", "60"))
        self.burst = int(environ.get("BENCH_BURST", "20000"))
        self.race_rounds = int(environ.get("BENCH_RACE_ROUNDS", "20000"))
        self.todoman_rounds = int(environ.get("BENCH_TODOMAN_ROUNDS", "1000"))
        self.rows = []

    def row(self, measure, figure, target, peer, verdict):
        self.rows.append((measure, figure, target, peer, verdict))
        print(f"  {measure}: {figure} (peer: {peer}) {verdict}", flush=True)




def ms(seconds):
    return f"{seconds * 1000:.2f} ms"


def cpu_ticks(pid):
    with open(f"/proc/{pid}/stat") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])  # utime + stime


def time_to_first_line(argv, env):
    start = time.perf_counter()
    proc = subprocess.Popen(argv, env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL)
    proc.stdout.readline()
    elapsed = time.perf_counter() - start
    stop(proc)
    return elapsed


def startup(bench, bin_dir, folder, server):
    """Exec → first line beside its floor: an empty program loading the same
    shared libraries (the loader's share, which is not ours to cut). Our own
    work is what lies above it. capture-watch's first line needs answers from
    the sound server, so its floor is a minimal libpulse client (pulse_floor)
    asking the same server one question: the same libraries, a connection and
    a round trip."""
    print("start-up", flush=True)
    store = os.path.join(folder, "startup-store")
    os.makedirs(os.path.join(store, "home"), exist_ok=True)
    bench_dir = os.path.join(os.path.dirname(bin_dir), "bench")
    programs = {
        "notebook-bridge": (dict(os.environ, DBUS_SYSTEM_BUS_ADDRESS="unix:path=/nonexistent"),
                            None),
        "tasklist-bridge": (dict(os.environ, NEXIL_REMINDERS_DIR=store), None),
        "capture-watch": (server.env, [os.path.join(bench_dir, "pulse_floor")]),
    }
    for program, (env, server_floor) in programs.items():
        commands = {"ours": [os.path.join(bin_dir, program)],
                    "link": [os.path.join(bench_dir, f"{program}_link_floor")]}
        if server_floor:
            commands["server"] = server_floor
        times = {name: [] for name in commands}
        for argv in commands.values():  # once untimed: files in the page cache
            time_to_first_line(argv, env)
        for _ in range(bench.startup_runs):
            for name, argv in commands.items():
                times[name].append(time_to_first_line(argv, env))
        floor_name = "server" if server_floor else "link"
        peer = f"an empty program loading the same libraries {ms(statistics.median(times['link']))}"
        if server_floor:
            peer = (f"a minimal libpulse client connecting and asking one question "
                    f"{ms(statistics.median(times['server']))}; " + peer)
        above = statistics.median(o - f for o, f in zip(times["ours"], times[floor_name]))
        most_above = 0.001
        bench.row(f"{program}: exec → first line", ms(statistics.median(times["ours"])),
            f"≤ {ms(most_above)} above its floor",
            f"{peer} (ours above the floor: {ms(above)}, median of the runs side by side)",
            "met" if above <= most_above else "missed")


def paced_latencies(bluez, data, bridge_reader, peer_reader):
    """How much later than the bare subscriber the bridge writes each notification's
    line, sorted. The notifications come one at a time, far below the rate either
    can take, so this is the cost of the path and not a queue; one thread reads
    both pipes and stamps each line as it is read."""
    sequence = {"bridge": lambda line: int(json.loads(line)["hex"], 16),
                "peer": lambda line: int(line.split()[1], 16)}
    readers = {bridge_reader.fd: ("bridge", bridge_reader), peer_reader.fd: ("peer", peer_reader)}
    seen = {"bridge": {}, "peer": {}}
    emitter = threading.Thread(target=lambda: bluez.mock.NotifyPaced(
        data, dbus.UInt32(PACED), dbus.UInt32(PACE_US), timeout=600))
    emitter.start()
    while min(len(times) for times in seen.values()) < PACED:
        ready, _, _ = select.select(list(readers), [], [], 30)
        require(ready, "the notifications stopped coming")
        for fd in ready:
            name, reader = readers[fd]
            reader.read()
            while reader.lines:
                line, arrived = reader.lines.popleft()
                seen[name][sequence[name](line.decode())] = arrived
    emitter.join()
    return sorted(seen["bridge"][i] - seen["peer"][i] for i in range(PACED))


def notifications(bench, bin_dir, folder):
    print("notebook-bridge notifications", flush=True)
    bluez = PrivateBluez(os.path.join(folder, "bluez"))
    bluez.start_bus()
    bluez.start_mock()
    bridge = subscriber = None
    try:
        bluez.mock.AddAdapter("hci0", "00:1A:7D:DA:71:13", True)
        device = bluez.mock.AddNotebook("hci0", "C0:FF:EE:00:00:01", "Huion Note X10",
                                        dbus.UInt16(247))
        bridge = BridgeProcess([os.path.join(bin_dir, "notebook-bridge")], env=bluez.env)
        bridge.next()
        bridge.send("f", "find", {"timeoutMs": 10000})
        bluez.wait_discovering()
        bluez.mock.Advertise(device)
        found = bridge.reply("f")
        bridge.request("c", "connect", {"peripheralId": found["result"]["peripheralId"]})
        bridge.events.clear()
        subscriber = subprocess.Popen([os.path.join(os.path.dirname(bin_dir), "bench",
                                                    "bench_subscriber")],
                                      env=bluez.env, stdout=subprocess.PIPE)
        peer = LineReader(subscriber.stdout)
        peer.next(10)
        data = bluez.characteristic(device, "ffe1")

        arrivals = {"bridge": [], "peer": []}

        def collect(name, next_line):
            for _ in range(bench.burst):
                next_line()
                arrivals[name].append(time.perf_counter())

        readers = [threading.Thread(target=collect, args=("bridge", lambda: bridge.reader.next(120))),
                   threading.Thread(target=collect, args=("peer", lambda: peer.next(120)))]
        for reader in readers:
            reader.start()
        start = time.perf_counter()
        bluez.mock.NotifyBurst(data, dbus.UInt32(bench.burst), timeout=600)
        for reader in readers:
            reader.join()
        rate = {name: bench.burst / (times[-1] - start) for name, times in arrivals.items()}
        ratio = rate["bridge"] / rate["peer"]
        least_ratio = 0.8
        bench.row("notebook-bridge: value events per second (D-Bus signal → stdout line)",
                  f"{rate['bridge']:.0f}/s", f"≥ {least_ratio}× peer",
                  f"bare sdbus-c++ subscriber {rate['peer']:.0f}/s (×{ratio:.2f})",
                  "met" if ratio >= least_ratio else "missed")
        added = paced_latencies(bluez, data, bridge.reader, peer)
        p50, p99 = added[len(added) // 2], added[int(len(added) * 0.99)]
        most_p99 = 0.001
        bench.row("notebook-bridge: latency added per notification",
                  f"p50 {ms(p50)}, p99 {ms(p99)}", f"p99 < {ms(most_p99)}",
                  f"the same subscriber, {PACED} notifications {PACE_US} µs apart",
                  "met" if p99 < most_p99 else "missed")
        bench.row("notebook-bridge: peak RSS after the burst",
                  f"{peak_rss_mb(bridge.proc.pid):.1f} MB", "idle < 10 MB", "–", "reported")
    finally:
        if subscriber:
            stop(subscriber)
        if bridge:
            bridge.stop()
        bluez.stop()


def in_process(bench, bench_dir):
    print("notebook-bridge in-process", flush=True)
    out = subprocess.run([os.path.join(bench_dir, "notebook_bridge_benchmark"),
                          "--benchmark_format=json", "--benchmark_repetitions=5",
                          "--benchmark_report_aggregates_only=true"],
                         capture_output=True, text=True, check=True).stdout
    results = json.loads(out)["benchmarks"]

    def median_of(name):
        return next(b for b in results if b["name"] == name + "_median")["real_time"]

    event, floor = median_of("valueEvent"), median_of("lineWriteAlone")
    most_ns = 2000
    bench.row("notebook-bridge: in-process cost per value event", f"{event:.0f} ns",
              f"< {most_ns / 1000:.0f} µs", f"its one write(2) alone {floor:.0f} ns",
              "met" if event < most_ns else "missed")


def make_store(store, count, folders=("work", "home")):
    for folder in folders:
        os.makedirs(os.path.join(store, folder), exist_ok=True)
    for i in range(count):
        folder = folders[i % len(folders)]
        with open(os.path.join(store, folder, f"task-{i}.ics"), "w") as f:
            f.write("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//bench//EN\r\nBEGIN:VTODO\r\n"
                    f"UID:task-{i}@bench\r\nSUMMARY:Task number {i}\r\n"
                    "DESCRIPTION:Some notes\\, to read\r\nPRIORITY:5\r\n"
                    "DUE;TZID=Europe/Berlin:20250307T093000\r\nSTATUS:NEEDS-ACTION\r\n"
                    "CREATED:20250101T000000Z\r\nLAST-MODIFIED:20250101T000000Z\r\n"
                    "DTSTAMP:20250101T000000Z\r\nRRULE:FREQ=WEEKLY;BYDAY=MO\r\n"
                    "END:VTODO\r\nEND:VCALENDAR\r\n")


def timed_request(bridge, times, request_id, cmd, params):
    """Sends a request and appends the time until its whole reply line has
    arrived; like todoman's output to /dev/null, the joining, decoding and
    parsing of it are not timed."""
    start = time.perf_counter()
    bridge.send(request_id, cmd, params)
    while True:
        line = bridge.reader.next(120)
        require(line is not None, f"no reply to {cmd}")
        reply = json.loads(line)
        if reply.get("id") == request_id:
            times.append(bridge.reader.arrived - start)
            return reply


def durable_replace(folder, name):
    """The floor of a save: write 600 bytes to a new file, sync it, rename it over
    a file of the folder and sync the folder."""
    start = time.perf_counter()
    temporary = os.path.join(folder, ".floor.tmp")
    fd = os.open(temporary, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644)
    try:
        os.write(fd, b"x" * 600)
        os.fsync(fd)
    finally:
        os.close(fd)
    os.rename(temporary, os.path.join(folder, name))
    directory = os.open(folder, os.O_RDONLY | os.O_DIRECTORY)
    try:
        os.fsync(directory)
    finally:
        os.close(directory)
    return time.perf_counter() - start


def tasklist(bench, bin_dir, folder):
    print(f"tasklist-bridge over {REMINDERS} reminders", flush=True)
    store = os.path.join(folder, "store")
    make_store(store, REMINDERS)
    config = os.path.join(folder, "todoman-config")
    os.makedirs(os.path.join(config, "todoman"), exist_ok=True)
    cache = os.path.join(folder, "todoman-cache.sqlite3")
    with open(os.path.join(config, "todoman", "config.py"), "w") as f:
        f.write(f'path = "{store}/*"\ncache_path = "{cache}"\n'
                'date_format = "%Y-%m-%d"\ntime_format = "%H:%M"\n')
    # Each cold list starts with nothing cached, ours as todoman's.
    our_cache = os.path.join(folder, "bridge-cache")
    env = dict(os.environ, NEXIL_REMINDERS_DIR=store, XDG_CONFIG_HOME=config,
               XDG_CACHE_HOME=our_cache)

    # The floor is measured in a folder as full as the store, on the same disk,
    # where the bridge does not see it.
    floor_folder = os.path.join(folder, "floor")
    make_store(floor_folder, REMINDERS)
    floor_folder = os.path.join(floor_folder, "home")
    runs = max(3, bench.runs // 3)
    writes = 2 * bench.runs
    cold, warm, peaks, get = [], [], [], []
    saves = {"updateReminder": [], "createReminder": [], "deleteReminder": []}
    floor = []

    def todoman_list():
        start = time.perf_counter()
        subprocess.run(["/usr/bin/python3", "-m", "todoman", "--porcelain", "list", "--status",
                        "ANY"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       check=True)
        return time.perf_counter() - start

    # Ours and todoman's lists take turns, so that both meet the machine in the
    # same mood (a shared virtual machine's speed drifts by a third in minutes).
    peer_cold, peer_warm = [], []
    for _ in range(runs):
        bridge = BridgeProcess([os.path.join(bin_dir, "tasklist-bridge")], env=env,
                               stderr=subprocess.DEVNULL)
        bridge.reader.make_room(16 << 20)
        bridge.next()
        for times in (cold, warm):
            reply = timed_request(bridge, times, "l", "listReminders", {"limit": REMINDERS})
            require(len(reply["result"]["reminders"]) == REMINDERS, "a list missed reminders")
        reminders = [r for r in reply["result"]["reminders"] if r["calendarId"] == "home"]
        timed_request(bridge, get, "g", "getReminder", {"id": reminders[7]["id"]})
        # One save after another, as a parent pushes what changed while it was
        # offline; each beside the floor of a durable write in the same folder.
        created = []
        for i in range(writes):
            floor.append(durable_replace(floor_folder, f"task-{2 * i + 1}.ics"))
            reply = timed_request(bridge, saves["updateReminder"], "u", "updateReminder",
                                  {"id": reminders[i]["id"], "fields": {"notes": f"bench {i}"},
                                   "allowRecurring": True})
            require(reply["ok"], reply)
            reply = timed_request(bridge, saves["createReminder"], "c", "createReminder",
                                  {"calendarId": "home", "fields": {"title": f"new {i}"}})
            require(reply["ok"], reply)
            created.append(reply["result"]["reminder"]["id"])
        for made in created:
            reply = timed_request(bridge, saves["deleteReminder"], "d", "deleteReminder",
                                  {"id": made})
            require(reply["ok"], reply)
        peaks.append(peak_rss_mb(bridge.proc.pid))
        bridge.stop()
        if os.path.exists(cache):
            os.remove(cache)
        shutil.rmtree(our_cache, ignore_errors=True)
        peer_cold.append(todoman_list())
        peer_warm.append(todoman_list())

    parse = float(subprocess.run([os.path.join(os.path.dirname(bin_dir), "bench", "parse_floor"),
                                  store], capture_output=True, text=True, check=True).stdout) / 1000
    # How many times faster than todoman each list must be.
    for name, ours, peer, factor in (("cold (first request)", cold, peer_cold, 10),
                                     ("warm (second request)", warm, peer_warm, 30)):
        o, p = statistics.median(ours), statistics.median(peer)
        alone = f"; libical reading the files alone, one thread {ms(parse)}" if ours is cold else ""
        bench.row(f"tasklist-bridge: listReminders, {name}", ms(o), f"≥ {factor}× faster than peer",
            f"todoman list {ms(p)} (×{p / o:.1f} faster){alone}",
            "met" if p / o >= factor else "missed")
    bench.row("tasklist-bridge: getReminder round trip", ms(statistics.median(get)), "report", "–",
        "reported")
    f = statistics.median(floor)
    most_floors = 3
    for cmd, times in saves.items():
        o = statistics.median(times)
        bench.row(f"tasklist-bridge: {cmd} round trip, {REMINDERS} reminders", ms(o),
                  f"≤ {most_floors}× floor",
                  f"durable write of 600 bytes (write, fsync, rename, fsync folder) "
                  f"{ms(f)} (×{o / f:.1f})", "met" if o <= most_floors * f else "missed")
    peak, most_mb = max(peaks), 100
    bench.row(f"tasklist-bridge: peak RSS with {REMINDERS} reminders", f"{peak:.1f} MB",
              f"< {most_mb} MB", "–", "met" if peak < most_mb else "missed")


def cache_files(cache):
    folder = os.path.join(cache, "nexil", "tasklist-bridge")
    return [n for n in os.listdir(folder) if n.endswith(".cache")] if os.path.isdir(folder) else []


def tasklist_large(bench, bin_dir, folder):
    """100,000 tasks in ten lists, the files in the page cache: a cold and a warm
    list against libical's own single-thread parse of the same files (measured
    here, in the same run), peak memory, and saves among them. Each round starts
    the bridge twice: first with nothing cached, as at the first start after an
    install, then again, as at every later start, over the cache the first one
    kept, the files the first one saved read afresh."""
    print(f"tasklist-bridge over {LARGE_REMINDERS} reminders", flush=True)
    store = os.path.join(folder, "large")
    cache = os.path.join(folder, "large-cache")
    make_store(store, LARGE_REMINDERS, tuple(f"list-{n}" for n in range(LARGE_LISTS)))
    # A file changed within two seconds of its read is not cached (the file
    # system's clock moves in ticks): the store is older than that, as a user's.
    time.sleep(2.5)
    env = dict(os.environ, NEXIL_REMINDERS_DIR=store, NEXIL_REMINDERS_SOURCES="vdir",
               XDG_CACHE_HOME=cache)
    floor_program = os.path.join(os.path.dirname(bin_dir), "bench", "parse_floor")
    starts = ("first", "later")
    cold = {start: [] for start in starts}
    warm = {start: [] for start in starts}
    peaks = {start: [] for start in starts}
    updates, floors = [], []
    for _ in range(3):
        shutil.rmtree(cache, ignore_errors=True)
        for start in starts:
            # The floor and ours take turns, to meet the machine in the same mood.
            floors.append(float(subprocess.run([floor_program, "--libical", store],
                                               capture_output=True, text=True,
                                               check=True).stdout) / 1000)
            bridge = BridgeProcess([os.path.join(bin_dir, "tasklist-bridge")], env=env,
                                   stderr=subprocess.DEVNULL)
            bridge.reader.make_room(256 << 20)
            bridge.next()
            for times in (cold[start], warm[start]):
                reply = timed_request(bridge, times, "l", "listReminders",
                                      {"limit": 2 * LARGE_REMINDERS})
                require(len(reply["result"]["reminders"]) == LARGE_REMINDERS,
                        "a list missed reminders")
            some = reply["result"]["reminders"][::LARGE_REMINDERS // 20]
            for i, reminder in enumerate(some):
                reply = timed_request(bridge, updates, "u", "updateReminder",
                                      {"id": reminder["id"], "fields": {"notes": f"bench {i}"},
                                       "allowRecurring": True})
                require(reply["ok"], reply)
            # The cache is written after the first list, on a thread of its own.
            deadline = time.monotonic() + 60
            while start == "first" and len(cache_files(cache)) < LARGE_LISTS:
                require(time.monotonic() < deadline, "the lists were not cached")
                time.sleep(0.05)
            peaks[start].append(peak_rss_mb(bridge.proc.pid))
            bridge.stop()
    floor = statistics.median(floors)
    names = {"first": "first start (nothing cached)", "later": "a later start"}
    for start in starts:
        o = statistics.median(cold[start])
        bench.row(f"tasklist-bridge: listReminders of {LARGE_REMINDERS} tasks, cold, "
                  f"{names[start]}", ms(o), "≤ 1.0× floor",
                  f"libical's own parse of the files, one thread {ms(floor)} (×{o / floor:.2f})",
                  "met" if o <= floor else "missed")
    for start in starts:
        o = statistics.median(warm[start])
        bench.row(f"tasklist-bridge: listReminders of {LARGE_REMINDERS} tasks, warm, "
                  f"{names[start]}", ms(o), "≤ 0.25× floor", f"the same floor (×{o / floor:.2f})",
                  "met" if o <= 0.25 * floor else "missed")
    most_mb = 150
    for start in starts:
        peak = max(peaks[start])
        bench.row(f"tasklist-bridge: peak RSS with {LARGE_REMINDERS} tasks, {names[start]}",
                  f"{peak:.0f} MB ({peak * 1024 / LARGE_REMINDERS:.2f} KB a task)",
                  f"≤ {most_mb} MB", "–", "met" if peak <= most_mb else "missed")
    o, most_ms = statistics.median(updates), 2
    bench.row(f"tasklist-bridge: updateReminder round trip, {LARGE_REMINDERS} tasks", ms(o),
              f"≤ {most_ms} ms", "–", "met" if o <= most_ms / 1000 else "missed")


def tasklist_desktop(bench, bin_dir, folder):
    """A cold list of the desktop's tasks beside a minimal libecal client fetching the
    same tasks, both on one private evolution-data-server."""
    floor_program = os.path.join(os.path.dirname(bin_dir), "bench", "eds_fetch_floor")
    if not (private_eds.available() and os.path.exists(floor_program)):
        bench.row("tasklist-bridge: listReminders of the desktop's tasks", "–", "≤ 1.5× peer",
            "evolution-data-server or libecal is not installed", "skipped")
        return
    print(f"tasklist-bridge over {REMINDERS} tasks of evolution-data-server", flush=True)
    eds = private_eds.PrivateEds(os.path.join(folder, "eds"))
    eds.start()
    try:
        eds.client({"do": "add_tasks", "list": "system-task-list", "count": REMINDERS,
                    "ical": "BEGIN:VTODO\r\nUID:task-{i}@bench\r\nSUMMARY:Task number {i}\r\n"
                            "DESCRIPTION:Some notes\\, to read\r\nPRIORITY:5\r\n"
                            "DUE;TZID=Europe/Berlin:20250307T093000\r\n"
                            "RRULE:FREQ=WEEKLY;BYDAY=MO\r\nEND:VTODO\r\n"})
        env = dict(eds.env, NEXIL_REMINDERS_SOURCES="eds")
        ours, peers = [], []
        for _ in range(max(5, bench.runs // 3)):
            done = subprocess.run([floor_program], env=env, capture_output=True, text=True,
                                  check=True)
            took, count = done.stdout.split()
            require(int(count) == REMINDERS, done.stdout)
            peers.append(float(took) / 1000)
            bridge = BridgeProcess([os.path.join(bin_dir, "tasklist-bridge")], env=env,
                                   stderr=subprocess.DEVNULL)
            bridge.reader.make_room(16 << 20)
            bridge.next(60)
            reply = timed_request(bridge, ours, "l", "listReminders", {"limit": REMINDERS})
            require(len(reply["result"]["reminders"]) == REMINDERS, "a list missed reminders")
            bridge.stop()
    finally:
        eds.stop()
    # Each list is set beside the client's run just before it: the machine's speed drifts.
    o, p = statistics.median(ours), statistics.median(peers)
    ratio = statistics.median(a / b for a, b in zip(ours, peers))
    most_ratio = 1.5
    bench.row(f"tasklist-bridge: listReminders of {REMINDERS} tasks of evolution-data-server, "
              "cold", ms(o), f"≤ {most_ratio}× peer",
              f"a minimal libecal client fetching them {ms(p)} (×{ratio:.2f}, median of the runs "
              "side by side)", "met" if ratio <= most_ratio else "missed")


def tasklist_threads(bench, bin_dir, folder):
    """A cold list reads the files on several threads; helgrind watches one, and
    anything it finds beyond libical's known harmless races is a fault."""
    print("tasklist-bridge under helgrind", flush=True)
    store = os.path.join(folder, "helgrind-store")
    make_store(store, 400)
    log = os.path.join(os.path.dirname(bin_dir), "helgrind.log")
    suppressions = os.path.join(ROOT, "tasklist-bridge", "bench", "helgrind.supp")
    bridge = BridgeProcess(["valgrind", "--tool=helgrind", f"--suppressions={suppressions}",
                            f"--log-file={log}", os.path.join(bin_dir, "tasklist-bridge")],
                           env=dict(os.environ, NEXIL_REMINDERS_DIR=store),
                           stderr=subprocess.DEVNULL)
    bridge.reader.make_room(16 << 20)
    bridge.next(120)
    reply = timed_request(bridge, [], "l", "listReminders", {"limit": 400})
    require(len(reply["result"]["reminders"]) == 400, "a list missed reminders")
    require(bridge.close_input() == 0, "the bridge did not end well under helgrind")
    with open(log) as f:
        summary = re.search(r"ERROR SUMMARY: (\d+) errors", f.read())
    require(summary, f"no helgrind summary in {log}")
    errors = int(summary.group(1))
    bench.row("tasklist-bridge: races found by helgrind in a cold list of 400 files", str(errors),
        "0", "– (harmless reports suppressed: tasklist-bridge/bench/helgrind.supp)",
        "met" if errors == 0 else f"missed (see {log})")


def tasklist_races(bench, bin_dir, folder):
    """The long runs of the race tests: what a race may never do, counted."""
    print(f"tasklist-bridge races ({bench.race_rounds} rounds of two bridges, "
          f"{bench.todoman_rounds} todoman edits)", flush=True)
    binary = os.path.join(bin_dir, "tasklist-bridge")
    with tempfile.TemporaryDirectory(dir=folder) as race_folder:
        outcomes, lost, phantoms = store_races.two_bridges(binary, race_folder, bench.race_rounds,
                                                           move_every=7)
    bench.row(f"tasklist-bridge: two bridges, {bench.race_rounds} updates and moves each on one task",
        f"{lost} lost, {phantoms} refused but kept", "0 and 0",
        f"outcomes {dict(outcomes)}", "met" if (lost, phantoms) == (0, 0) else "missed")
    with tempfile.TemporaryDirectory(dir=folder) as race_folder:
        outcomes, edits, todoman_lost, _, _ = store_races.bridges_and_todoman(
            binary, race_folder, bench.todoman_rounds)
    bench.row(f"tasklist-bridge: two bridges writing while todoman edits {bench.todoman_rounds} times",
        f"{todoman_lost} of {edits} todoman edits lost", "0",
        f"bridge outcomes {dict(outcomes)}", "met" if todoman_lost == 0 else "missed")


def capture_watch(bench, bin_dir, server, name):
    print(f"capture-watch on {name}", flush=True)
    env = server.env
    watch = subprocess.Popen([os.path.join(bin_dir, "capture-watch")], env=env,
                             stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    lines = LineReader(watch.stdout)
    lines.next(10)
    monitor = subprocess.Popen(["pactl", "subscribe"], env=env, stdout=subprocess.PIPE,
                               stdin=subprocess.DEVNULL)
    peer_lines = LineReader(monitor.stdout)
    time.sleep(0.5)
    ours, peers = [], []
    try:
        for _ in range(max(5, bench.runs // 2)):
            start = time.perf_counter()
            recording = server.record("mic1")
            seen = {}

            def wait_peer():
                while True:
                    line = peer_lines.next(10)
                    if line is None or re.search(r"'change' on source #", line):
                        seen["peer"] = peer_lines.arrived if line else time.perf_counter()
                        return

            waiter = threading.Thread(target=wait_peer)
            waiter.start()
            require(lines.next(10) == "IN_USE", "capture-watch did not say IN_USE")
            ours.append(lines.arrived - start)
            waiter.join()
            peers.append(seen["peer"] - start)
            stop(recording)
            require(lines.next(10) == "IDLE", "capture-watch did not say IDLE")
            while peer_lines.next(0.3) is not None:
                pass
        o, p = statistics.median(ours), statistics.median(peers)
        later = statistics.median(a - b for a, b in zip(ours, peers))
        bench.row(f"capture-watch on {name}: recording start → IN_USE", ms(o), "no slower than peer",
            f"pactl subscribe {ms(p)} (ours later by {later * 1000:.2f} ms, median of the runs)",
            "met" if later <= 0 else "missed")
        idle_rss = peak_rss_mb(watch.pid)
        # Idle means that nothing happens: the window opens once the server has
        # suspended the microphone the last recording left (after 1 s on
        # PulseAudio, 5 s on PipeWire), a change capture-watch rightly looks at.
        server.wait_source_state("mic1", "SUSPENDED", timeout=30)
        while peer_lines.next(0.3) is not None:
            pass
        before = cpu_ticks(watch.pid)
        time.sleep(bench.idle_seconds)
        ticks = cpu_ticks(watch.pid) - before
        bench.row(f"capture-watch on {name}: CPU while idle for {bench.idle_seconds} s", f"{ticks} ticks",
            "0 ticks",
            "–", "met" if ticks == 0 else "missed")
        most_mb = 10
        bench.row(f"capture-watch on {name}: peak RSS", f"{idle_rss:.1f} MB", f"< {most_mb} MB",
                  "–", "met" if idle_rss < most_mb else "missed")
    finally:
        stop(monitor)
        stop(watch)


def idle_rss(bench, bin_dir, folder):
    store = os.path.join(folder, "idle-store")
    os.makedirs(os.path.join(store, "home"), exist_ok=True)
    for program, env in (("notebook-bridge", dict(os.environ, DBUS_SYSTEM_BUS_ADDRESS="unix:path=/x")),
                         ("tasklist-bridge", dict(os.environ, NEXIL_REMINDERS_DIR=store))):
        bridge = BridgeProcess([os.path.join(bin_dir, program)], env=env, stderr=subprocess.DEVNULL)
        bridge.next()
        peak = peak_rss_mb(bridge.proc.pid)
        bridge.stop()
        most_mb = 10
        bench.row(f"{program}: peak RSS idle", f"{peak:.1f} MB", f"< {most_mb} MB", "–",
                  "met" if peak < most_mb else "missed")


def sound_servers(folder):
    """The private sound servers this machine can run: PulseAudio, PipeWire."""
    servers = []
    if shutil.which("pulseaudio"):
        servers.append(("PulseAudio", PrivatePulse(os.path.join(folder, "pulse"))))
    if private_pipewire.available():
        servers.append(("PipeWire", private_pipewire.PrivatePipewire(
            os.path.join(folder, "pipewire"))))
    return servers


def main():
    bench = Bench(os.environ)
    build = os.path.abspath(sys.argv[1])
    bin_dir = os.path.join(build, "bin")
    with tempfile.TemporaryDirectory(prefix="nexil-bench-") as folder:
        # What a bridge keeps for its next start stays in this run.
        os.environ["XDG_CACHE_HOME"] = os.path.join(folder, "cache")
        servers = sound_servers(folder)
        require(servers, "neither PulseAudio nor PipeWire is installed (make deps)")
        # One at a time: both would take the same microphones' names.
        name, server = servers[0]
        server.start()
        try:
            startup(bench, bin_dir, folder, server)
            idle_rss(bench, bin_dir, folder)
            in_process(bench, os.path.join(build, "bench"))
            notifications(bench, bin_dir, folder)
            tasklist(bench, bin_dir, folder)
            tasklist_large(bench, bin_dir, folder)
            tasklist_threads(bench, bin_dir, folder)
            tasklist_desktop(bench, bin_dir, folder)
            tasklist_races(bench, bin_dir, folder)
            capture_watch(bench, bin_dir, server, name)
        finally:
            server.stop()
        for name, server in servers[1:]:
            server.start()
            try:
                capture_watch(bench, bin_dir, server, name)
            finally:
                server.stop()
    table = ["| measure | figure | target | peer in the same run | |", "|---|---|---|---|---|"]
    table += [f"| {m} | {f} | {t} | {p} | {v} |" for m, f, t, p, v in bench.rows]
    cores = len(os.sched_getaffinity(0))
    header = (f"# Benchmarks\n\nMeasured {time.strftime('%Y-%m-%d %H:%M')} on {cores} "
              f"cores; medians of repeated runs: {bench.startup_runs} of each start-up, {bench.runs} of "
              "most others, 5 to 7 of those that take seconds.\n\n")
    os.makedirs(os.path.join(ROOT, "bench"), exist_ok=True)
    with open(os.path.join(ROOT, "bench", "FLOORS.md")) as f:
        floors = f.read()
    with open(os.path.join(ROOT, "bench", "RESULTS.md"), "w") as f:
        f.write(header + "\n".join(table) + "\n\n" + floors)
    print()
    print("\n".join(table))


if __name__ == "__main__":
    main()
