#!/usr/bin/env python3
"""The Windows runner's whole install of a version under Wine, beside the
Linux runner's install of the same version from the same loopback fakes, in
the same rounds (order alternating). A figure, not a pass/fail: Wine's own cost
shows in it.

  scripts/windows-install-figure.py LINUX_BUILD WINDOWS_BUILD [rounds] [assets] [libraries]

LINUX_BUILD holds pebblehorn-cmd and tests/pb_fake_game_server; WINDOWS_BUILD
(a -DPB_WIN_CORE=ON build) holds pebblehorn-cmd.exe and pb_fake_java.exe.
WINEPREFIX names the Wine prefix (scripts/windows-deps.sh makes one). Each run
is the runner started on an empty data root, create_instance and
install_instance of "1.21.1" (vanilla, its Java runtime included), its input
closed and the process ended; "command" is install_instance alone.
"""
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time


def runner_io(argv, env):
    p = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                         env=env, text=True, encoding="utf-8", errors="replace")

    def call(i, cmd, args):
        p.stdin.write(json.dumps({"id": i, "cmd": cmd, "args": args}) + "\n")
        p.stdin.flush()
        for line in p.stdout:
            try:
                j = json.loads(line)
            except ValueError:
                continue
            if j.get("id") == i:
                if "ok" not in j:
                    raise RuntimeError(f"{cmd}: {line.strip()}")
                return j["ok"]
        raise RuntimeError(f"the runner ended before answering {cmd}")

    return p, call


def install(argv, env):
    start = time.monotonic()
    p, call = runner_io(argv, env)
    created = call(1, "create_instance", {"name": "bench", "gameVersion": "1.21.1", "loader": "vanilla"})
    sent = time.monotonic()
    call(2, "install_instance", {"id": created["id"]})
    command = time.monotonic() - sent
    p.stdin.close()
    p.stdout.read()
    p.wait()
    return time.monotonic() - start, command


def files_under(folder):
    return sum(len(f) for _, _, f in os.walk(folder))


def spread(v):
    return f"{statistics.median(v) * 1000:7.0f} ms ({min(v) * 1000:.0f}-{max(v) * 1000:.0f})"


def main():
    if len(sys.argv) < 3 or "WINEPREFIX" not in os.environ:
        sys.exit(__doc__)
    linux, windows = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 3
    assets = sys.argv[4] if len(sys.argv) > 4 else "400"
    libraries = sys.argv[5] if len(sys.argv) > 5 else "20"
    server = subprocess.Popen([f"{linux}/tests/pb_fake_game_server", "--version", "1.21.1", "--windows-java",
                               f"{windows}/pb_fake_java.exe", "--extra-assets", assets, "--extra-libraries", libraries],
                              stdout=subprocess.PIPE, text=True)
    ready = json.loads(server.stdout.readline())
    routing = ["--connect-to", f"::127.0.0.1:{ready['port']}"]
    wine_env = dict(os.environ, WINEDEBUG="-all")
    # One Wine server for every run, as a Windows machine has its system running.
    subprocess.run(["wineserver", "-p", "60"], env=wine_env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    tmp = tempfile.mkdtemp(prefix="pb-win-install-")
    sides = {
        "linux runner": lambda home: install([f"{linux}/pebblehorn-cmd", "--ca", ready["ca"]] + routing,
                                             dict(os.environ, PEBBLEHORN_HOME=home)),
        "windows runner (wine)": lambda home: install(
            ["wine", f"{windows}/pebblehorn-cmd.exe", "--ca", "Z:" + ready["ca"]] + routing,
            dict(wine_env, PEBBLEHORN_HOME="Z:" + home)),
    }
    results = {name: ([], []) for name in sides}
    counts = {}
    load_before = os.getloadavg()
    try:
        for r in range(rounds):
            order = list(sides) if r % 2 == 0 else list(reversed(sides))
            for name in order:
                home = os.path.join(tmp, "home")
                shutil.rmtree(home, ignore_errors=True)
                os.makedirs(home)
                os.sync()
                whole, command = sides[name](home)
                results[name][0].append(whole)
                results[name][1].append(command)
                counts[name] = files_under(os.path.join(home, "meta"))
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
        server.terminate()
        server.wait()
    load_after = os.getloadavg()
    print(f"install of 1.21.1 from the loopback fakes ({assets} extra asset objects, {libraries} extra libraries), "
          f"{rounds} rounds, order alternating; {os.cpu_count()} cores, load average "
          f"{load_before[0]:.1f} before, {load_after[0]:.1f} after")
    print("medians, range in brackets:")
    for name, (whole, command) in results.items():
        print(f"  {name:22} whole process {spread(whole)}   install_instance {spread(command)}   "
              f"{counts[name]} files under meta/")
    lw, ww = (statistics.median(results[n][0]) for n in sides)
    lc, wc = (statistics.median(results[n][1]) for n in sides)
    print(f"  windows/linux: whole process {ww / lw:.2f}, install_instance {wc / lc:.2f}")


if __name__ == "__main__":
    main()
