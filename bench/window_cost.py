#!/usr/bin/env python3
"""What the launcher's window costs beside the bare WebKitGTK window showing a
trivial page (tests/e2e/minimal_webview.cpp), as a player's machine sees it:
first paint, memory, and what the window does while nothing happens. Both run
under Xvfb, pinned to the same cores, in alternating rounds. A measurement,
not a test.

usage: bench/window_cost.py BUILD_DIR [--rounds 5] [--cpus 0-3] [--settle 20] [--idle 30]
                            [--program NAME=PATH] [--variant NAME:VAR=VALUE[:VAR=VALUE...]] [--detail]
       (needs Xvfb and dbus-run-session)

Each round starts every program once, with a fresh data folder, the order
turned round every other round. For each start:
- first paint: from the start of the process to the first look at the screen
  that shows the accent colour (the brand in the launcher's title bar, a block
  in the bare page);
- PSS: /proc/PID/smaps_rollup of the program and every process it started
  (web, network), 4 s after the first paint and again at the end of the idle
  window; the web processes of other programs on the machine are counted at
  the first reading, since they share WebKit's libraries and so lower the PSS
  of whichever program runs beside them;
- idle: from --settle s after the first paint, over --idle s: the wake-ups of
  the web process's main thread (the times it went to sleep and woke again:
  its voluntary context switches; preemptions by other work on the machine
  are counted apart), and the CPU time of all the processes, as % of one core.
The figures are medians over the rounds; each ratio is the launcher's median
over the bare window's, with the range of the ratios of single rounds. The
load average is printed for the whole run: figures taken above a load of
about the number of pinned cores mostly measure the machine.

--program adds another launcher binary (a build from before a change; put it
beside the build's own, where its web-process module and resources are),
--variant the launcher with extra environment variables; both join the same
rounds. The launcher runs as a player starts it (no test options); its
outside requests (the update check, news) go to a proxy address on a closed
local port, so it reaches no server. --detail splits the memory of each
process into anonymous memory, the program's file and libraries, beside the
bare window's.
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
sys.path.insert(0, HERE)
from idle_cpu import cpu_seconds, descendants, parse_variant, start_env, stop  # noqa: E402
from measure_startup import WEB, Screen, comm, mappings_kb, memory_kb, print_split, window_process  # noqa: E402
from webdriver import free_port, start_xvfb  # noqa: E402

PSS_AFTER_PAINT = 4.0


def parse_cpus(text):
    """"0-3,6" -> {0, 1, 2, 3, 6}."""
    out = set()
    for part in text.split(","):
        lo, _, hi = part.partition("-")
        out.update(range(int(lo), int(hi or lo) + 1))
    return out


def switches(pid, tid):
    """(voluntary, involuntary) context switches of one thread."""
    vol = invol = 0
    with open(f"/proc/{pid}/task/{tid}/status") as f:
        for line in f:
            if line.startswith("voluntary_ctxt_switches:"):
                vol = int(line.split()[1])
            elif line.startswith("nonvoluntary_ctxt_switches:"):
                invol = int(line.split()[1])
    return vol, invol


def total_pss(root):
    """PSS in KiB of the program and every process under it, and the processes by name."""
    pids = [root] + descendants(root)
    return sum(memory_kb(p)[0] for p in pids), pids


def web_process(root):
    return next((p for p in descendants(root) if comm(p) == WEB), None)


def other_web_processes(own):
    """Web processes of other programs on the machine: they share WebKit's
    libraries with the measured ones and so lower their PSS."""
    return sum(1 for p in os.listdir("/proc") if p.isdigit() and int(p) not in own and comm(int(p)) == WEB)


def cpu_total(pids):
    total = 0.0
    for p in pids:
        try:
            total += cpu_seconds(p)
        except OSError:
            pass
    return total


def measure(argv, env, cpus, screen, args):
    """One start: a dict of figures (paint in ms, PSS in MB, wake-ups/s, CPU %)."""
    out = {}
    start = time.monotonic()
    proc = subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                            preexec_fn=lambda: os.sched_setaffinity(0, cpus))
    try:
        while time.monotonic() - start < 60:
            if screen.has_accent():
                out["paint"] = (time.monotonic() - start) * 1000
                break
        if "paint" not in out:
            return out
        painted = time.monotonic()
        time.sleep(max(0.0, painted + PSS_AFTER_PAINT - time.monotonic()))
        pss, pids = total_pss(proc.pid)
        out["pss"] = pss / 1024
        out["others"] = other_web_processes(set(pids))
        program = os.path.realpath(argv[0])
        ui = window_process(proc.pid, program)
        out["maps"] = {("ui" if p == ui else "watcher" if p == proc.pid else comm(p)): mappings_kb(p, program)
                       for p in pids}
        time.sleep(max(0.0, painted + args.settle - time.monotonic()))
        web = web_process(proc.pid)
        pids = [proc.pid] + descendants(proc.pid)
        w0, c0, t0 = switches(web, web), cpu_total(pids), time.monotonic()
        time.sleep(args.idle)
        w1, c1, t1 = switches(web, web), cpu_total(pids), time.monotonic()
        span = t1 - t0
        out["wakeups"] = (w1[0] - w0[0]) / span
        out["preempted"] = (w1[1] - w0[1]) / span
        out["cpu"] = (c1 - c0) / span * 100
        out["pss_idle"] = total_pss(proc.pid)[0] / 1024
    finally:
        stop(proc)
    return out


FIGURES = [  # key, label, unit, format, ratio printed
    ("paint", "first paint", "ms", "{:.0f}", True),
    ("pss", f"PSS {PSS_AFTER_PAINT:.0f} s after paint", "MB", "{:.1f}", True),
    ("pss_idle", "PSS after idle", "MB", "{:.1f}", True),
    ("cpu", "idle CPU", "% of a core", "{:.3f}", True),
    ("wakeups", "idle wake-ups, web main thread", "/s", "{:.2f}", False),
    ("preempted", "  preemptions, web main thread", "/s", "{:.2f}", False),
]


def values(rs, key):
    return [r[key] for r in rs if key in r]


def report(results, base_name, load, args):
    print(f"{args.rounds} rounds pinned to cores {args.cpus}, idle {args.idle:.0f} s from {args.settle:.0f} s after "
          f"first paint; load average {min(load):.1f}-{max(load):.1f} on {os.cpu_count()} cores")
    others = [r["others"] for rs in results.values() for r in rs if "others" in r]
    if others:
        print(f"other programs' web processes on the machine at the PSS readings: {min(others)}-{max(others)}")
    base = results[base_name]
    for key, label, unit, fmt, with_ratio in FIGURES:
        print(f"{label} ({unit}):")
        b = values(base, key)
        for name, rs in results.items():
            v = values(rs, key)
            if not v:
                print(f"  {name:10} -")
                continue
            line = f"  {name:10} median {fmt.format(statistics.median(v))} ({fmt.format(min(v))}-{fmt.format(max(v))})"
            if with_ratio and name != base_name and b and statistics.median(b) > 0:
                per_round = [r[key] / bb[key] for r, bb in zip(rs, base) if key in r and key in bb and bb[key] > 0]
                ratio = statistics.median(v) / statistics.median(b)
                line += f"  {ratio:.2f}x"
                if per_round:
                    line += f" ({min(per_round):.2f}-{max(per_round):.2f}x by round)"
            if len(v) < len(rs):
                line += f"  [{len(v)} of {len(rs)} starts]"
            print(line)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--cpus", default="0-3")
    ap.add_argument("--settle", type=float, default=20)
    ap.add_argument("--idle", type=float, default=30)
    ap.add_argument("--program", action="append", default=[], help="NAME=PATH")
    ap.add_argument("--variant", action="append", default=[], help="NAME:VAR=VALUE[:VAR=VALUE...]")
    ap.add_argument("--detail", action="store_true")
    args = ap.parse_args()
    if not os.environ.get("DBUS_SESSION_BUS_ADDRESS") and shutil.which("dbus-run-session"):
        # A session bus of our own: otherwise GIO starts daemons that outlive the run.
        os.execvp("dbus-run-session", ["dbus-run-session", "--", sys.executable, *sys.argv])
    build = os.path.abspath(args.build)
    cpus = parse_cpus(args.cpus)
    launcher = os.path.join(build, "pebblehorn")
    programs = {"bare": ([os.path.join(build, "pb_minimal_webview")], {}), "launcher": ([launcher], {})}
    for text in args.program:
        name, path = text.split("=", 1)
        programs[name] = ([os.path.abspath(path)], {})
    for text in args.variant:
        name, extra_env = parse_variant(text)
        programs[name] = ([launcher], extra_env)
    # The bench's own screen polling keeps off the measured cores where it can.
    rest = set(range(os.cpu_count() or 1)) - cpus
    if rest:
        os.sched_setaffinity(0, rest)
    closed = f"http://127.0.0.1:{free_port()}"
    xvfb, display = start_xvfb()
    screen = Screen(display)
    results = {name: [] for name in programs}
    load = [os.getloadavg()[0]]
    try:
        for round_no in range(args.rounds):
            order = list(programs.items())
            if round_no % 2:
                order.reverse()
            for name, (argv, extra_env) in order:
                tmp = tempfile.mkdtemp(prefix="pb-window-cost-")
                try:
                    results[name].append(measure(argv, start_env(tmp, display, closed, extra_env), cpus, screen, args))
                finally:
                    shutil.rmtree(tmp, ignore_errors=True)
                load.append(os.getloadavg()[0])
    finally:
        screen.close()
        xvfb.terminate()
    report(results, "bare", load, args)
    if args.detail:
        def as_measure_rounds(rs):  # the shape measure_startup's split expects
            return [(None, None, r["maps"], None) for r in rs if "maps" in r]
        for name, rs in results.items():
            if name != "bare":
                print_split(name, as_measure_rounds(rs), as_measure_rounds(results["bare"]), True)


if __name__ == "__main__":
    main()
