#!/usr/bin/env python3
"""CPU use of the idle launcher beside the bare WebKitGTK window (the same
baseline as tests/e2e/measure_startup.py), both under Xvfb. A measurement,
not a test.

usage: bench/idle_cpu.py BUILD_DIR [--seconds 60] [--settle 15] [--rounds 3]
                         [--variant NAME:VAR=VALUE[:VAR=VALUE...]] [--program NAME=PATH]
       (needs Xvfb and dbus-run-session)

--variant adds the launcher run with extra environment variables, --program
another launcher binary (say, a build from before a change); both join the
same interleaved rounds, so their figures compare with the others of the run.

Each round starts both programs in turn with a fresh data folder, waits for
the first paint and then --settle seconds (page entry, the start-up batch, the
failed update check, idle worker threads ending), and then reads the CPU time
of the program and of its WebKit processes from /proc over --seconds. Figures:
CPU time as a percentage of one core, and wake-ups (context switches) per
second, per process; then the threads of the launcher that woke most, which is
where a periodic timer shows (each process's main thread as "main", the others
by name). Medians over the rounds, the two programs interleaved. The launcher
runs as a player starts it (no test options); its outside requests (the update
check, news) go to a proxy address on a closed local port, so it reaches no
server.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
from measure_startup import Screen, children, comm, window_process  # noqa: E402
from webdriver import free_port, start_xvfb  # noqa: E402

TICK = os.sysconf("SC_CLK_TCK")


def descendants(pid):
    out, todo = [], [pid]
    while todo:
        kids = children(todo.pop())
        out += kids
        todo += kids
    return out


def cpu_seconds(pid):
    """User + system time of the whole process (ended threads included)."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICK


def thread_figures(pid):
    """{(thread name, tid): (context switches, CPU seconds)} of the process's live threads."""
    out = {}
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/status") as f:
                status = dict(line.split(":", 1) for line in f if ":" in line)
            with open(f"/proc/{pid}/task/{tid}/schedstat") as f:
                ran_ns = int(f.read().split()[0])
            out[(status["Name"].strip(), int(tid))] = (int(status["voluntary_ctxt_switches"])
                                                      + int(status["nonvoluntary_ctxt_switches"]), ran_ns / 1e9)
        except (OSError, KeyError, ValueError, IndexError):
            pass
    return out


def running(pid):
    """Whether the process still runs (an exit not yet collected counts as ended)."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def snapshot(root):
    procs = {}
    for pid in [root] + descendants(root):
        try:
            procs[pid] = (comm(pid), cpu_seconds(pid), thread_figures(pid))
        except OSError:
            pass
    return procs


def role(name, pid, ui, root):
    """The launcher's window is "ui", the process that watches it "watcher"."""
    return "ui" if pid == ui else "watcher" if pid == root else name


def parse_variant(text):
    name, _, rest = text.partition(":")
    env = dict(item.split("=", 1) for item in rest.split(":") if item)
    return name, env


def start_env(tmp, display, closed, extra_env):
    """The environment of one start: the display, a data folder and desktop
    folders of its own under `tmp`, and the closed proxy for every outside
    request."""
    env = dict(os.environ, DISPLAY=display, PEBBLEHORN_HOME=os.path.join(tmp, "home"), NO_AT_BRIDGE="1",
               GTK_A11Y="none", XDG_DATA_HOME=os.path.join(tmp, "xdg-data"),
               XDG_CONFIG_HOME=os.path.join(tmp, "xdg-config"), XDG_CACHE_HOME=os.path.join(tmp, "cache"),
               https_proxy=closed, HTTPS_PROXY=closed, ALL_PROXY=closed, no_proxy="", NO_PROXY="")
    env.pop("WAYLAND_DISPLAY", None)
    env.update(extra_env)
    return env


def stop(proc):
    """Ends the program and waits for the WebKit processes it started: they
    outlive it for a moment and may still write into the data folder, which
    the caller removes next."""
    helpers = descendants(proc.pid)
    proc.terminate()
    try:
        proc.wait(timeout=10)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline and any(map(running, helpers)):
        time.sleep(0.1)


def measure(argv, env, screen, seconds, settle):
    """(CPU % of one core per process role, wake-ups/s per role, per thread (wake-ups/s, CPU %))."""
    proc = subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        start = time.monotonic()
        while time.monotonic() - start < 60 and not screen.has_accent():
            time.sleep(0.1)
        time.sleep(settle)
        ui = window_process(proc.pid, os.path.realpath(argv[0]))
        before, t0 = snapshot(proc.pid), time.monotonic()
        time.sleep(seconds)
        after, t1 = snapshot(proc.pid), time.monotonic()
    finally:
        stop(proc)
    span = t1 - t0
    cpu, wakes, threads = {}, {}, {}
    for pid, (name, secs, tw) in after.items():
        if pid not in before:
            continue
        key = role(name, pid, ui, proc.pid)
        cpu[key] = cpu.get(key, 0) + (secs - before[pid][1]) / span * 100
        for thread, (n, ran) in tw.items():
            n0, ran0 = before[pid][2].get(thread, (0, 0))
            per_s, share = (n - n0) / span, (ran - ran0) / span * 100
            wakes[key] = wakes.get(key, 0) + per_s
            # A process's other threads may carry its own name (the engine's
            # allocator and collector threads do): its main thread is told apart.
            label = f"{key}/main" if thread[1] == pid else f"{key}/{thread[0]}"
            w, c = threads.get(label, (0, 0))
            threads[label] = (w + per_s, c + share)
    return cpu, wakes, threads


def median_of(dicts):
    keys = sorted({k for d in dicts for k in d})
    return {k: statistics.median([d.get(k, 0) for d in dicts]) for k in keys}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("--seconds", type=float, default=60)
    ap.add_argument("--settle", type=float, default=15)
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--variant", action="append", default=[], help="NAME:VAR=VALUE[:VAR=VALUE...]")
    ap.add_argument("--program", action="append", default=[], help="NAME=PATH")
    args = ap.parse_args()
    if not os.environ.get("DBUS_SESSION_BUS_ADDRESS") and shutil.which("dbus-run-session"):
        # A session bus of our own: otherwise GIO starts daemons that outlive the run.
        os.execvp("dbus-run-session", ["dbus-run-session", "--", sys.executable, *sys.argv])
    build = os.path.abspath(args.build)
    launcher = os.path.join(build, "pebblehorn")
    programs = {"minimal": ([os.path.join(build, "pb_minimal_webview")], {}), "launcher": ([launcher], {})}
    for text in args.variant:
        name, extra_env = parse_variant(text)
        programs[name] = ([launcher], extra_env)
    for text in args.program:
        name, path = text.split("=", 1)
        programs[name] = ([os.path.abspath(path)], {})
    closed = f"http://127.0.0.1:{free_port()}"
    xvfb, display = start_xvfb()
    screen = Screen(display)
    results = {name: [] for name in programs}
    load = []
    try:
        for _ in range(args.rounds):
            for name, (argv, extra_env) in programs.items():
                tmp = tempfile.mkdtemp(prefix="pb-idle-")
                env = start_env(tmp, display, closed, extra_env)
                try:
                    results[name].append(measure(argv, env, screen, args.seconds, args.settle))
                finally:
                    shutil.rmtree(tmp, ignore_errors=True)
                load.append(os.getloadavg()[0])
    finally:
        screen.close()
        xvfb.terminate()
    print(f"idle CPU over {args.seconds:.0f} s after first paint + {args.settle:.0f} s, median of {args.rounds} "
          f"rounds (load average {min(load):.1f}-{max(load):.1f} on {os.cpu_count()} cores)")
    for name, rs in results.items():
        cpu, wakes = median_of([r[0] for r in rs]), median_of([r[1] for r in rs])
        total = statistics.median([sum(r[0].values()) for r in rs])
        parts = ", ".join(f"{k} {v:.3f}% {wakes.get(k, 0):.1f}/s" for k, v in cpu.items())
        print(f"{name:9} {total:6.3f}% of one core ({parts})")
    for name, rs in results.items():
        wakes = median_of([{k: v[0] for k, v in r[2].items()} for r in rs])
        cpu = median_of([{k: v[1] for k, v in r[2].items()} for r in rs])
        busiest = sorted(wakes, key=lambda k: -(cpu[k] + wakes[k] / 1000))[:8]
        print(f"{name} threads (CPU %, wake-ups/s): " + ", ".join(f"{k} {cpu[k]:.3f}% {wakes[k]:.1f}/s" for k in busiest))


if __name__ == "__main__":
    main()
