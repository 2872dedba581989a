#!/usr/bin/env python3
"""Start-up to first paint and memory (PSS) of the launcher beside a minimal
WebKitGTK window showing one static page. A measurement, not a test.

usage: measure_startup.py BUILD_DIR [runs] [NAME=PATH...] [--detail]   (needs Xvfb)

First paint: the first look at the screen (polled) that shows the accent colour
#e8a33d: the brand in the launcher's title bar, a block in the baseline page.
PSS: /proc/PID/smaps_rollup of the program (the launcher's window and the
process that watches it) and its WebKit child processes, 4 s after the first paint, split into anonymous memory (heaps, script engine,
stacks), the program's own file and shared libraries; --detail adds the
mappings whose PSS differs most from the baseline's. The web process's start
(from its /proc start time) splits the first paint into the time before the
page's process runs and the page's own work.
The launcher's outside requests (the update check, news) go to a proxy address
on a closed local port, so it reaches no server.
"""
import ctypes
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from webdriver import free_port, start_xvfb  # noqa: E402

ACCENT = (0xE8, 0xA3, 0x3D)


# The accent colour within 5 per channel, as one little-endian BGRX pixel.
ACCENT_PIXEL = re.compile(b"".join(b"[" + re.escape(bytes([c - 5])) + b"-" + re.escape(bytes([c + 5])) + b"]"
                                   for c in (ACCENT[2], ACCENT[1], ACCENT[0])), re.DOTALL)


class XImage(ctypes.Structure):
    """The leading fields of Xlib's XImage."""
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int), ("format", ctypes.c_int),
                ("data", ctypes.c_void_p), ("byte_order", ctypes.c_int), ("bitmap_unit", ctypes.c_int),
                ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int), ("depth", ctypes.c_int),
                ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int)]


class Screen:
    """Reads the top rows of an X display straight through Xlib: a few ms per
    look, where a whole-screen xwd dump takes hundreds on a busy machine and
    would blur the figure it measures."""
    ROWS = 300

    def __init__(self, display):
        x11 = ctypes.CDLL("libX11.so.6")
        x11.XOpenDisplay.restype = ctypes.c_void_p
        x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x11.XDefaultRootWindow.restype = ctypes.c_ulong
        x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x11.XDisplayWidth.argtypes = [ctypes.c_void_p, ctypes.c_int]
        x11.XGetImage.restype = ctypes.POINTER(XImage)
        x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                  ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        x11.XFree.argtypes = [ctypes.c_void_p]
        x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.x11 = x11
        self.dpy = x11.XOpenDisplay(display.encode())
        if not self.dpy:
            raise RuntimeError(f"cannot open display {display}")
        self.root = x11.XDefaultRootWindow(self.dpy)
        self.width = x11.XDisplayWidth(self.dpy, 0)

    def has_accent(self):
        img = self.x11.XGetImage(self.dpy, self.root, 0, 0, self.width, self.ROWS, 0xFFFFFFFF, 2)  # ZPixmap
        if not img:
            return False
        im = img.contents
        data = ctypes.string_at(im.data, im.bytes_per_line * im.height)
        bpl = im.bytes_per_line
        self.x11.XFree(im.data)
        self.x11.XFree(img)
        for m in ACCENT_PIXEL.finditer(data):
            if m.start() % 4 == 0 and m.start() % bpl < self.width * 4:  # a whole pixel inside the row
                return True
        return False

    def close(self):
        self.x11.XCloseDisplay(self.dpy)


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


def window_process(pid, program):
    """The process that runs the launcher's window: the child of the process
    started that runs the same program (the started one watches it:
    src/host/gtk/window_watch.hpp), else the started process itself."""
    for c in children(pid):
        try:
            if os.path.realpath(f"/proc/{c}/exe") == program:
                return c
        except OSError:
            pass
    return pid


def memory_kb(pid):
    """(PSS, private dirty) of a process in KiB. PSS shares each mapped page
    among the processes that map it, so it moves with whatever else runs on the
    machine (other WebKit programs share the libraries); the pages the process
    wrote itself (heaps, script engine) do not."""
    pss = private = 0
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith("Pss:"):
                    pss = int(line.split()[1])
                elif line.startswith("Private_Dirty:"):
                    private += int(line.split()[1])
    except OSError:
        pass
    return pss, private


def mappings_kb(pid, program):
    """PSS in KiB of each mapping name ("[anon]" for anonymous memory, a file's
    base name, "program" for the executable itself)."""
    out, name = {}, None
    try:
        with open(f"/proc/{pid}/smaps") as f:
            for line in f:
                head = line.split(None, 5)
                if "-" in head[0] and ":" not in head[0]:
                    path = head[5].strip() if len(head) > 5 else ""
                    if not path or path.startswith("["):
                        name = "[anon]"  # heap, stack, anonymous mappings
                    elif os.path.realpath(path) == program:
                        name = "program"
                    else:
                        name = os.path.basename(path)
                elif head[0] == "Pss:":
                    out[name] = out.get(name, 0) + int(head[1])
    except OSError:
        pass
    return out


def start_ticks(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return int(f.read().rsplit(")", 1)[1].split()[19])
    except OSError:
        return None


def comm(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return "?"


def run_once(argv, env, screen):
    start = time.monotonic()
    proc = subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    painted = None
    while time.monotonic() - start < 30:
        if screen.has_accent():
            painted = time.monotonic() - start
            break
    time.sleep(4)
    program = os.path.realpath(argv[0])
    ui = window_process(proc.pid, program)
    mem = {"ui": memory_kb(ui)}
    maps = {"ui": mappings_kb(ui, program)}
    if ui != proc.pid:
        mem["watcher"] = memory_kb(proc.pid)
    web_start = None
    for c in children(ui):
        mem[comm(c)] = memory_kb(c)
        maps[comm(c)] = mappings_kb(c, program)
        if comm(c) == WEB and start_ticks(c) is not None and start_ticks(proc.pid) is not None:
            web_start = (start_ticks(c) - start_ticks(proc.pid)) / os.sysconf("SC_CLK_TCK")
    proc.terminate()
    proc.wait(timeout=10)
    time.sleep(0.5)
    return painted, mem, maps, web_start


WEB = "WebKitWebProces"


def spread(values):
    """The median, and the range as text."""
    values = sorted(values)
    if not values:
        return float("nan"), "-"
    return statistics.median(values), f"{values[0]:.0f}-{values[-1]:.0f}"


def summary(rs):
    """First paint (ms), PSS and private dirty memory (MB) of ui + web process: medians over the runs."""
    paints = [r[0] * 1000 for r in rs if r[0] is not None]
    med = lambda f: statistics.median([f(r[1]) for r in rs]) / 1024  # noqa: E731
    part = lambda m, who, i: m.get(who, (0, 0))[i]  # noqa: E731
    after_web = [(r[0] - r[3]) * 1000 for r in rs if r[0] is not None and r[3] is not None]
    return {
        "paint": statistics.median(paints) if paints else float("nan"), "painted": len(paints),
        "paint_range": spread(paints)[1],
        "web_start": spread([r[3] * 1000 for r in rs if r[3] is not None])[0],
        "after_web": spread(after_web)[0],
        "pss": med(lambda m: part(m, "ui", 0) + part(m, WEB, 0) + part(m, "watcher", 0)),
        "private": med(lambda m: part(m, "ui", 1) + part(m, WEB, 1) + part(m, "watcher", 1)),
        "ui": med(lambda m: part(m, "ui", 0)), "web": med(lambda m: part(m, WEB, 0)),
        "watcher": med(lambda m: part(m, "watcher", 0)),
        "net": med(lambda m: part(m, "WebKitNetworkPr", 0)),
    }


def mapping_medians(rs, who):
    """Median PSS (KiB) of each mapping name of one process over the runs."""
    names = set().union(*[r[2].get(who, {}).keys() for r in rs])
    return {n: statistics.median([r[2].get(who, {}).get(n, 0) for r in rs]) for n in names}


def print_split(name, rs, base_rs, detail):
    """Where the memory of the ui and web processes lies, beside the baseline."""
    for who, label in (("ui", "ui"), (WEB, "web")):
        m, b = mapping_medians(rs, who), mapping_medians(base_rs, who)
        kinds = lambda d: (d.get("[anon]", 0), d.get("program", 0),  # noqa: E731
                           sum(v for k, v in d.items() if k not in ("[anon]", "program")))
        (a, p, lib), (ba, bp, blib) = kinds(m), kinds(b)
        print(f"  {name} {label}: anonymous {a / 1024:.1f} MB ({(a - ba) / 1024:+.1f}), program {p / 1024:.1f} "
              f"({(p - bp) / 1024:+.1f}), libraries {lib / 1024:.1f} ({(lib - blib) / 1024:+.1f})")
        if detail:
            top = sorted(set(m) | set(b), key=lambda k: -abs(m.get(k, 0) - b.get(k, 0)))[:10]
            for k in top:
                print(f"      {k[:40]:40} {m.get(k, 0) / 1024:6.1f} MB ({(m.get(k, 0) - b.get(k, 0)) / 1024:+.1f})")


def main():
    """Extra NAME=PATH arguments add programs to compare (say, a launcher built
    before a change); every round runs all programs in turn."""
    args = [a for a in sys.argv[1:] if a != "--detail"]
    detail = len(args) < len(sys.argv) - 1
    build = os.path.abspath(args[0])
    runs = int(args[1]) if len(args) > 1 else 5
    programs = {"minimal": [os.path.join(build, "pb_minimal_webview")],
                "launcher": [os.path.join(build, "pebblehorn")]}
    for extra in args[2:]:
        name, path = extra.split("=", 1)
        programs[name] = [os.path.abspath(path)]
    tmp = tempfile.mkdtemp(prefix="pb-measure-")
    xvfb, display = start_xvfb()
    closed = f"http://127.0.0.1:{free_port()}"
    env = dict(os.environ, DISPLAY=display, PEBBLEHORN_HOME=os.path.join(tmp, "home"), NO_AT_BRIDGE="1",
               https_proxy=closed, HTTPS_PROXY=closed, ALL_PROXY=closed, no_proxy="", NO_PROXY="")
    results, load = {}, []
    screen = Screen(display)
    try:
        for _ in range(runs):
            for name, argv in programs.items():
                results.setdefault(name, []).append(run_once(argv, env, screen))
                load.append(os.getloadavg()[0])
    finally:
        screen.close()
        xvfb.terminate()
        shutil.rmtree(tmp, ignore_errors=True)  # the launcher's data folder
    print(f"{runs} rounds, load average {min(load):.1f}-{max(load):.1f} on {os.cpu_count()} cores")
    base = summary(results["minimal"])
    for name, rs in results.items():
        s = summary(rs)
        print(f"{name:9} first paint median {s['paint']:7.0f} ms ({s['paint'] / base['paint']:.2f}x, "
              f"n={s['painted']}/{len(rs)}, {s['paint_range']}; web process started at {s['web_start']:.0f}, "
              f"paint {s['after_web']:.0f} after it); PSS ui+web median {s['pss']:6.1f} MB "
              f"({s['pss'] / base['pss']:.2f}x; ui {s['ui']:.1f}, web {s['web']:.1f}, watcher {s['watcher']:.1f}), "
              f"private dirty "
              f"{s['private']:.1f} MB ({s['private'] / base['private']:.2f}x); network process {s['net']:.1f} MB")
    for name, rs in results.items():
        if name != "minimal":
            print_split(name, rs, results["minimal"], detail)


if __name__ == "__main__":
    main()
