#!/usr/bin/env python3
"""Start-up to first paint and memory (PSS) of the launcher beside a minimal
WebKitGTK window showing one static page. A measurement, not a test.

usage: measure_startup.py BUILD_DIR [runs]   (needs Xvfb and xwd from x11-apps)

First paint: the first screen capture (xwd, polled) that shows the accent colour
#e8a33d: the brand in the launcher's title bar, a block in the baseline page.
PSS: /proc/PID/smaps_rollup of the program and its WebKit child processes, 4 s
after the first paint.
"""
import os
import statistics
import struct
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from webdriver import start_xvfb  # noqa: E402

ACCENT = (0xE8, 0xA3, 0x3D)


def capture_has_accent(display):
    raw = subprocess.run(["xwd", "-root", "-silent", "-display", display], capture_output=True).stdout
    if len(raw) < 100:
        return False
    header_size, _, _, depth, width, height = struct.unpack(">6I", raw[:24])
    ncolors = struct.unpack(">I", raw[76:80])[0]
    bpl = struct.unpack(">I", raw[48:52])[0]
    data = raw[header_size + ncolors * 12:]
    target = bytes((ACCENT[2], ACCENT[1], ACCENT[0]))  # little-endian BGRX
    for y in range(0, min(height, 300), 2):
        row = data[y * bpl:(y * bpl) + width * 4]
        for x in range(0, len(row), 4):
            if abs(row[x] - target[0]) < 6 and abs(row[x + 1] - target[1]) < 6 and abs(row[x + 2] - target[2]) < 6:
                return True
    return False


def children(pid):
    out = []
    for p in os.listdir("/proc"):
        if p.isdigit():
            try:
                with open(f"/proc/{p}/stat") as f:
                    fields = f.read().rsplit(")", 1)[1].split()
                if int(fields[1]) == pid:
                    out.append(int(p))
            except OSError:
                pass
    return out


def pss_kb(pid):
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def comm(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return "?"


def run_once(argv, env):
    start = time.monotonic()
    proc = subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    painted = None
    while time.monotonic() - start < 30:
        if capture_has_accent(env["DISPLAY"]):
            painted = time.monotonic() - start
            break
    time.sleep(4)
    mem = {"ui": pss_kb(proc.pid)}
    for c in children(proc.pid):
        mem[comm(c)] = pss_kb(c)
    proc.terminate()
    proc.wait(timeout=10)
    time.sleep(0.5)
    return painted, mem


def main():
    build = os.path.abspath(sys.argv[1])
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    programs = {"minimal": [os.path.join(build, "pb_minimal_webview")],
                "launcher": [os.path.join(build, "pebblehorn")]}
    tmp = tempfile.mkdtemp(prefix="pb-measure-")
    xvfb, display = start_xvfb()
    env = dict(os.environ, DISPLAY=display, PEBBLEHORN_HOME=os.path.join(tmp, "home"), NO_AT_BRIDGE="1")
    results = {}
    try:
        for _ in range(runs):
            for name, argv in programs.items():
                results.setdefault(name, []).append(run_once(argv, env))
    finally:
        xvfb.terminate()
    for name, rs in results.items():
        paints = [r[0] * 1000 for r in rs if r[0] is not None]
        mems = [r[1] for r in rs]
        total = [m.get("ui", 0) + m.get("WebKitWebProces", 0) for m in mems]
        net = [m.get("WebKitNetworkPr", 0) for m in mems]
        print(f"{name:9} first paint median {statistics.median(paints):7.0f} ms (min {min(paints):.0f}, "
              f"n={len(paints)}/{len(rs)}); PSS ui+web median {statistics.median(total) / 1024:6.1f} MB "
              f"(ui {statistics.median([m.get('ui', 0) for m in mems]) / 1024:.1f}, "
              f"web {statistics.median([m.get('WebKitWebProces', 0) for m in mems]) / 1024:.1f}); "
              f"network process {statistics.median(net) / 1024:.1f} MB")


if __name__ == "__main__":
    main()
