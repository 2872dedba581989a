#!/usr/bin/env python3
"""Start-up to first paint and memory (PSS) of the launcher beside a minimal
WebKitGTK window showing one static page. A measurement, not a test.

usage: measure_startup.py BUILD_DIR [runs]   (needs Xvfb)

First paint: the first look at the screen (polled) that shows the accent colour
#e8a33d: the brand in the launcher's title bar, a block in the baseline page.
PSS: /proc/PID/smaps_rollup of the program and its WebKit child processes, 4 s
after the first paint. The launcher's outside requests (the update check, news)
go to a proxy address on a closed local port, so it reaches no server.
"""
import ctypes
import os
import re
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
    mem = {"ui": memory_kb(proc.pid)}
    for c in children(proc.pid):
        mem[comm(c)] = memory_kb(c)
    proc.terminate()
    proc.wait(timeout=10)
    time.sleep(0.5)
    return painted, mem


def summary(rs):
    """First paint (ms), PSS and private dirty memory (MB) of ui + web process: medians over the runs."""
    paints = [r[0] * 1000 for r in rs if r[0] is not None]
    med = lambda f: statistics.median([f(m) for _, m in rs]) / 1024  # noqa: E731
    part = lambda m, who, i: m.get(who, (0, 0))[i]  # noqa: E731
    return {
        "paint": statistics.median(paints) if paints else float("nan"), "painted": len(paints),
        "pss": med(lambda m: part(m, "ui", 0) + part(m, "WebKitWebProces", 0)),
        "private": med(lambda m: part(m, "ui", 1) + part(m, "WebKitWebProces", 1)),
        "ui": med(lambda m: part(m, "ui", 0)), "web": med(lambda m: part(m, "WebKitWebProces", 0)),
        "net": med(lambda m: part(m, "WebKitNetworkPr", 0)),
    }


def main():
    """Extra NAME=PATH arguments add programs to compare (say, a launcher built
    before a change); every round runs all programs in turn."""
    build = os.path.abspath(sys.argv[1])
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    programs = {"minimal": [os.path.join(build, "pb_minimal_webview")],
                "launcher": [os.path.join(build, "pebblehorn")]}
    for extra in sys.argv[3:]:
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
    print(f"{runs} rounds, load average {min(load):.1f}-{max(load):.1f} on {os.cpu_count()} cores")
    base = summary(results["minimal"])
    for name, rs in results.items():
        s = summary(rs)
        print(f"{name:9} first paint median {s['paint']:7.0f} ms ({s['paint'] / base['paint']:.2f}x, "
              f"n={s['painted']}/{len(rs)}); PSS ui+web median {s['pss']:6.1f} MB ({s['pss'] / base['pss']:.2f}x; "
              f"ui {s['ui']:.1f}, web {s['web']:.1f}), private dirty {s['private']:.1f} MB "
              f"({s['private'] / base['private']:.2f}x); network process {s['net']:.1f} MB")


if __name__ == "__main__":
    main()
