"""End-to-end cases of the Linux window itself, under a window manager and
with the pointer moved as a player's mouse moves it (XTEST through xdotool):
the frameless window's resize edges around the page, the page's controls at
its edges, moves and resizes that start only while the button is held, and a
page whose web process ends, also before it is up; the window's watcher
after the self-update's restart, an end request, a Force Quit and a crash."""
import contextlib
import json
import os
import shutil
import signal
import struct
import subprocess
import tempfile
import time

import play_pages
import update_cases
from fakes import FakeServer, png_bytes
from game_server import GameServer
from webdriver import PATIENCE, Launcher, wait_until

SKIP = 77
BAND = 6  # the resize band's width (src/host/gtk/resize_edges.hpp): the page is inset by it


def check(cond, what):
    if not cond:
        raise AssertionError(what)
    print(f"ok - {what}")


def visible_windows(app):
    """The launcher's windows on the screen (X ids)."""
    return [int(w) for w in app.x11("search", "--onlyvisible", "--classname", "pebblehorn").split()]


def geometry(app, wid):
    """(x, y, width, height) of a window on the screen."""
    v = dict(line.split("=", 1) for line in app.x11("getwindowgeometry", "--shell", wid).split())
    return int(v["X"]), int(v["Y"]), int(v["WIDTH"]), int(v["HEIGHT"])


# Records the page's presses; while window.__inert holds, the page's own
# handlers never see them (a click on the title bar would start a move).
RECORD_PRESSES = """
window.__presses = [];
window.__inert = true;
const note = (e, what) => { window.__presses.push(what); if (window.__inert) e.stopPropagation(); };
addEventListener('mousedown', e => note(e, [e.clientX, e.clientY]), true);
addEventListener('mouseup', e => note(e, 'up'), true);
const pad = document.createElement('div');
pad.id = 'pb-e2e-pad';
pad.style.cssText = 'position:fixed;left:400px;top:300px;width:80px;height:80px;z-index:2147483647';
document.body.appendChild(pad);"""
PAD = (440, 340)  # the middle of that pad (page pixels): a place where a click does nothing else


def presses(s):
    return s.script("return window.__presses")


def click(app, s, wid, at, what, inset=BAND):
    """Clicks at a point of the page (`inset` pixels inside the window's
    edges) and waits until the page has seen a whole click; returns what the
    page saw since the last one."""
    before = len(presses(s))
    x, y, _, _ = geometry(app, wid)
    app.x11("mousemove", x + inset + at[0], y + inset + at[1], "click", "1")
    return wait_until(what, lambda: (lambda p: p[before:] if "up" in p[before:] else None)(presses(s)))


def drag(app, wid, start, motion):
    """Presses the left button at `start` (a point of the window), moves the
    pointer by `motion` and lets go once the window manager has acted on it.
    Returns the window's geometry before and after."""
    before = geometry(app, wid)
    sx, sy = before[0] + start[0], before[1] + start[1]
    ex, ey = sx + motion[0], sy + motion[1]
    app.x11("mousemove", sx, sy, "mousedown", "1")
    # The window manager takes the pointer once the launcher asked it to:
    # motions before that change nothing, so the pointer moves until they do.
    try:
        wait_until("the window to follow the pointer",
                   lambda: app.x11("mousemove", ex + 1, ey + 1, "mousemove", ex, ey) is not None
                   and geometry(app, wid) != before)
        after = wait_until("the window to settle", lambda: (lambda a, b: a == b and a)(geometry(app, wid),
                                                                                       geometry(app, wid)))
    finally:
        app.x11("mouseup", "1")
    return before, after


def case_window(binary, artifacts):
    with Launcher(binary, window_manager=True) as app:
        s = app.session
        if s.script("return !!document.querySelector('meta[name=pebblehorn-placeholder]')"):
            return SKIP
        s.wait_for('[data-testid="titlebar-drag"]')
        (wid,) = wait_until("the main window", lambda: visible_windows(app))
        s.script(RECORD_PRESSES)
        check_edges(app, s, wid)
        check_scrollbar(app, s, wid)
        check_resizes(app, s, wid, artifacts)
        check_maximised(app, s, wid)
        check_moves(app, s, wid)
        check_band_colour(app, s, wid, artifacts)
        check_close(app, s, wid)


def check_edges(app, s, wid):
    """The band lies around the page: the page gets a press on every pixel it
    draws, out to its outermost ones; a press in the band is the window's."""
    _, _, w, h = geometry(app, wid)
    pw, ph = s.script("return [innerWidth, innerHeight]")
    check((pw, ph) == (w - 2 * BAND, h - 2 * BAND), f"the page is inset by the band ({pw} x {ph} in {w} x {h})")
    for at in ((pw - 1, ph // 2), (pw // 2, ph - 1), (0, ph // 2 + 100), (pw // 2 - 200, 0)):
        got = click(app, s, wid, at, f"the page to see the press at {at}")
        check(got == [list(at), "up"], f"a press on the page's outermost pixel at {at} reaches the page ({got})")
    start = geometry(app, wid)
    for at in ((w - 1, h // 2), (w // 2, h - BAND), (0, h // 2 + 100), (w // 2 - 200, BAND - 1)):
        seen = len(presses(s))
        x, y, _, _ = geometry(app, wid)
        app.x11("mousemove", x + at[0], y + at[1], "click", "1")
        click(app, s, wid, PAD, "the page to see the press after the band's")
        got = presses(s)[seen:]
        check(got == [list(PAD), "up"], f"a press in the band at {at} does not reach the page ({got})")
    check(geometry(app, wid) == start, "clicks without a move change nothing")


def check_resizes(app, s, wid, artifacts):
    # (what, where the drag starts, the pointer's motion, the change of (x, y, width, height))
    cases = [
        ("the right edge", lambda w, h: (w - 2, h // 2), (-100, 0), (0, 0, -100, 0)),
        ("the bottom edge", lambda w, h: (w // 2, h - 1), (0, 50), (0, 0, 0, 50)),
        ("the top-left corner", lambda w, h: (1, 1), (-50, -40), (-50, -40, 50, 40)),
        ("the left edge near the bottom", lambda w, h: (2, h - 10), (30, -20), (30, 0, -30, -20)),
        ("the top edge near the right", lambda w, h: (w - 10, 3), (-20, 30), (0, 30, -20, -30)),
    ]
    for what, start, motion, change in cases:
        _, _, w, h = geometry(app, wid)
        before, after = drag(app, wid, start(w, h), motion)
        want = tuple(a + d for a, d in zip(before, change))
        check(after == want, f"dragging {what} by {motion} resizes the window ({before} -> {after}, wanted {want})")
        check(geometry(app, wid) == want, "the resize ends when the button is let go")
    page, (w, h) = page_after_resize(app, s, wid, "the resized window", BAND)
    check(page == [w - 2 * BAND, h - 2 * BAND], f"the page fills the resized window inside the band ({page})")
    s.screenshot(os.path.join(artifacts, "window-resized.png"))


def page_after_resize(app, s, wid, what, inset):
    """The page's size once it fills the window `inset` pixels inside its
    edges, and the window's: the page takes its new size a moment after the
    window does (a busy machine's moment can be long). After the wait's
    deadline, the last sizes read."""
    page = []

    def page_fills():
        nonlocal page
        page = s.script("return [innerWidth, innerHeight]")
        _, _, w, h = geometry(app, wid)
        return page == [w - 2 * inset, h - 2 * inset]
    try:
        wait_until(f"the page to fill {what}", page_fills)
    except AssertionError:
        pass
    return page, geometry(app, wid)[2:]


def check_maximised(app, s, wid):
    restored = geometry(app, wid)
    check(s.invoke("window:maximize") == {"ok": None}, "the window maximises")
    wait_until("the maximised window", lambda: (lambda g: g[2] > restored[2] and g)(geometry(app, wid)))
    page, (w, h) = page_after_resize(app, s, wid, "the maximised window", 0)
    check(page == [w, h], f"a maximised window has no band: the page fills it ({page} in {w} x {h})")
    got = click(app, s, wid, (w - 1, h // 2), "the page to see the press at the maximised window's edge", inset=0)
    check(got == [[w - 1, h // 2], "up"], f"a maximised window has no band: the page gets its edge ({got})")
    s.invoke("window:unmaximize")
    wait_until("the restored window", lambda: geometry(app, wid) == restored)


def check_moves(app, s, wid):
    s.script("window.__inert = false")
    fill = s.script("const r = document.querySelector('.titlebar-fill').getBoundingClientRect();"
                    "return [Math.round(r.x + r.width / 2), Math.round(r.y + r.height / 2)]")
    before, after = drag(app, wid, (fill[0] + BAND, fill[1] + BAND), (40, 30))
    want = (before[0] + 40, before[1] + 30, before[2], before[3])
    check(after == want, f"dragging the title bar moves the window ({before} -> {after})")
    # A quick click is over before the page's request arrives: no move or
    # resize may start then, or the window would follow the pointer until the
    # next click.
    for cmd, args in (("window:start_dragging", {}), ("window:start_resize_dragging", {"edge": "se"})):
        start = geometry(app, wid)
        click(app, s, wid, PAD, "the click to be over")
        check(s.invoke(cmd, args) == {"ok": None}, f"{cmd} answers")
        s.invoke("window:is_maximized")  # the operation has been carried out by its answer
        seen = len(presses(s))
        app.x11("mousemove_relative", "--", 90, 60, "click", "1")
        wait_until("the next click or a move", lambda: len(presses(s)) > seen or geometry(app, wid) != start)
        check(geometry(app, wid) == start, f"{cmd} after the click is over moves nothing ({geometry(app, wid)})")
        wait_until("the page to see the next click", lambda: len(presses(s)) > seen)
        check(True, f"after {cmd} the next click reaches the page")


def band_parts(app, wid):
    """Strips of the band along each edge of the window, clear of the corners."""
    x, y, w, h = geometry(app, wid)
    return [(x, y + h // 4, BAND, h // 2), (x + w - BAND, y + h // 4, BAND, h // 2),
            (x + w // 4, y, w // 2, BAND), (x + w // 4, y + h - BAND, w // 2, BAND)]


def check_band_colour(app, s, wid, artifacts):
    """The band is painted in the page's own background, in each theme and
    as soon as the player changes it."""
    for theme in ("light", "dark"):
        s.click('[data-testid="nav-settings"]')
        s.click(f'[data-testid="settings-theme-{theme}"]')
        wait_until(f"the {theme} theme", lambda: s.script("return document.documentElement.dataset.theme") == theme)
        rgb = s.script("return getComputedStyle(document.body).backgroundColor.match(/\\d+/g).map(Number)")
        page = bytes(rgb[:3])
        band = wait_until(f"the band in the {theme} theme's background {rgb}",
                          lambda: (lambda c: c == {page} and c)(set().union(*(colours_of(app, p)
                                                                             for p in band_parts(app, wid)))))
        check(band == {page}, f"in the {theme} theme the band is the page's background {rgb}")
        save_screen_part(app, geometry(app, wid), os.path.join(artifacts, f"window-band-{theme}.png"))


# A scrolling list along the page's right edge, its scrollbar the page's own (10 pixels).
SCROLLER = """
const box = document.createElement('div');
box.id = 'pb-e2e-scroller';
box.style.cssText = 'position:fixed;right:0;top:120px;width:200px;height:300px;overflow-y:scroll;' +
                    'z-index:2147483647;background:#fff';
const tall = document.createElement('div');
tall.style.height = '6000px';
box.appendChild(tall);
document.body.appendChild(box);
const r = box.getBoundingClientRect();
return [Math.round(r.right), Math.round(r.top)];"""


def check_scrollbar(app, s, wid):
    """The page's scrollbar at its right edge is dragged from its outermost pixels, not the window."""
    right, top = s.script(SCROLLER)
    start = geometry(app, wid)
    x, y, _, _ = start
    app.x11("mousemove", x + BAND + right - 1, y + BAND + top + 4, "mousedown", "1")
    try:
        app.x11("mousemove_relative", "--", 0, 40)
        wait_until("the list to scroll", lambda: s.script("return document.getElementById('pb-e2e-scroller').scrollTop") > 0)
    finally:
        app.x11("mouseup", "1")
    check(geometry(app, wid) == start, "dragging the scrollbar's outermost pixels scrolls the list, not the window")
    s.script("document.getElementById('pb-e2e-scroller').remove()")


def check_close(app, s, wid):
    """A press on Close at its outer corner closes the launcher."""
    right, top = s.script("const r = document.querySelector('[data-testid=window-close]').getBoundingClientRect();"
                          "return [Math.round(r.right), Math.round(r.top)]")
    pw = s.script("return innerWidth")
    check((right, top) == (pw, 0), f"Close lies in the page's top right corner ({right}, {top})")
    x, y, _, _ = geometry(app, wid)
    app.x11("mousemove", x + BAND + right - 1, y + BAND + top, "click", "1")
    wait_until("the launcher to end", lambda: not app.launcher_pids())
    check(True, "a press on Close at its outer corner closes the launcher")


# ---- the page's web process --------------------------------------------------------

def web_processes(app, parents=None):
    """The launcher's web processes (pids): the children of `parents`, by
    default of the launcher's processes."""
    parents = set(parents or app.launcher_pids())
    found = []
    for p in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{p}/stat") as f:
                comm, fields = f.read().rsplit(")", 1)
        except OSError:
            continue
        if int(fields.split()[1]) in parents and comm.split("(", 1)[1] == "WebKitWebProces":
            found.append(int(p))
    return found


def end_web_processes(app):
    pids = web_processes(app)
    check(pids, f"the launcher has a web process ({pids})")
    for pid in pids:
        os.kill(pid, signal.SIGKILL)
    return pids


def screen_part(app, part):
    """The pixels of a part (x, y, width, height) of the screen: three bytes a pixel, row by row."""
    xwd = subprocess.run(["xwd", "-root", "-silent"], env=dict(os.environ, DISPLAY=app.display),
                         capture_output=True, check=True, timeout=PATIENCE).stdout
    (header_size, _, _, _, width, height, _, byte_order, _, _, _, bits, line, _, red, green, blue, _, _,
     colours) = struct.unpack(">20I", xwd[:80])
    if bits not in (24, 32) or (byte_order, red, green, blue) != (0, 0xFF0000, 0xFF00, 0xFF):
        raise AssertionError(f"an X screen of another pixel format ({bits} bits, order {byte_order})")
    step = bits // 8
    pixels = xwd[header_size + colours * 12:]
    x, y, w, h = part
    x, y = max(x, 0), max(y, 0)
    w, h = min(w, width - x), min(h, height - y)
    out = bytearray(w * h * 3)
    for r in range(h):
        src = pixels[(y + r) * line + x * step:(y + r) * line + (x + w) * step]
        for channel in range(3):  # each pixel's bytes are blue, green, red
            out[r * w * 3 + channel:(r + 1) * w * 3:3] = src[2 - channel::step]
    return w, h, bytes(out)


def save_screen_part(app, part, path):
    w, h, rgb = screen_part(app, part)
    with open(path, "wb") as f:
        f.write(png_bytes(w, h, rgb))


def colours_of(app, part):
    _, _, rgb = screen_part(app, part)
    return {rgb[i:i + 3] for i in range(0, len(rgb), 3 * 7)}


COVER = """
const c = document.createElement('div');
c.style.cssText = 'position:fixed;inset:0;background:#ff0000;z-index:2147483647';
document.body.appendChild(c);"""
RED = b"\xff\x00\x00"


def page_part(app, wid):
    """The part of the screen the page covers (inside the band)."""
    x, y, w, h = geometry(app, wid)
    return x + BAND, y + BAND, w - 2 * BAND, h - 2 * BAND


def case_web_crash(binary, artifacts):
    with Launcher(binary, window_manager=True) as app:
        s = app.session
        (main,) = wait_until("the main window", lambda: visible_windows(app))
        # The page before the crash is covered in red: what shows afterwards
        # is a page loaded again, neither the last picture nor a blank window.
        s.script(COVER)
        wait_until("the covered page", lambda: colours_of(app, page_part(app, main)) == {RED})
        killed = end_web_processes(app)

        def page_again():
            fresh = [p for p in web_processes(app) if p not in killed]
            return fresh and (lambda c: len(c) > 50 and RED not in c)(colours_of(app, page_part(app, main)))
        wait_until("a page loaded again in the window", page_again)
        check(True, "a page whose web process ended is loaded again in a new one")
        save_screen_part(app, geometry(app, main), os.path.join(artifacts, "web-crash-reloaded.png"))
        check(visible_windows(app) == [main], "no message while the page could be loaded again")

        end_web_processes(app)  # again, at once: the page cannot run here
        dialog = wait_until("the message", lambda: [w for w in visible_windows(app) if w != main])[0]
        check(app.x11("getwindowname", dialog).strip() == "Pebblehorn", "the player is told in a window of its own")
        # (Its text shows on a desktop; under a WebDriver session the toolkit does not paint it.)
        check(app.launcher_pids(), "the launcher waits for the player to read the message")
        app.x11("windowactivate", "--sync", dialog, "key", "Escape")
        wait_until("the launcher to end", lambda: not app.launcher_pids())
        check(True, "closing the message ends the launcher")


# ---- a page process that dies before it is up ------------------------------------

NOT_STARTED = "error while running Pebblehorn: the process that shows Pebblehorn's pages could not be started"


def end_next_web_process(app, known=()):
    """Ends the launcher's next web process 0.5 s after it appears, before it
    has reported itself to the launcher: held from the moment it is seen, as
    one that cannot start at all never reports itself."""
    # The window's process and its watcher, looked up once: each look for the
    # web process then reads only the processes' parents.
    launchers = wait_until("the window's process", lambda: (lambda p: len(p) == 2 and p)(app.launcher_pids()))
    fresh = wait_until("a new web process", lambda: [p for p in web_processes(app, launchers) if p not in known],
                       interval=0.005)
    seen = time.monotonic()
    for pid in fresh:
        os.kill(pid, signal.SIGSTOP)
    time.sleep(max(0.0, seen + 0.5 - time.monotonic()))
    for pid in fresh:
        os.kill(pid, signal.SIGKILL)
    return fresh


def check_told_not_started(app, artifacts, name):
    """The window is gone, but the launcher is not: the player reads why in a
    message, and closing it ends the launcher with 1."""
    def told():
        if app.process.poll() is not None:
            raise AssertionError(f"the launcher ended without a word ({app.process.returncode}): "
                                 f"{app.stderr()[-600:]!r}")
        return NOT_STARTED in app.stderr() and visible_windows(app)
    shown = wait_until("the message", told)
    dialog = shown[0]
    check(len(shown) == 1 and app.x11("getwindowname", dialog).strip() == "Pebblehorn"
          and geometry(app, dialog)[2] < 1000,
          f"the player is told in a message of its own, with no window behind it ({shown})")
    check(NOT_STARTED + "\n" in app.stderr(), "the message says the page could not be started")
    save_screen_part(app, (0, 0, 1440, 900), os.path.join(artifacts, f"{name}.png"))
    check(len(app.launcher_pids()) == 1, "the launcher waits for the player to read the message")
    app.x11("windowactivate", "--sync", dialog, "key", "Escape")
    check(app.process.wait(timeout=PATIENCE) == 1, "closing the message ends the launcher with 1")
    check(not app.launcher_pids(), "nothing of the launcher is left")


def case_web_start(binary, artifacts):
    # At the very first start.
    with Launcher(binary, window_manager=True, driver=False) as app:
        end_next_web_process(app)
        check_told_not_started(app, artifacts, "web-start-first")
    # After the page ran and its process ended: the page is loaded again, in a
    # process that dies before it is up.
    with Launcher(binary, window_manager=True, driver=False) as app:
        (main,) = wait_until("the main window", lambda: visible_windows(app))
        wait_until("the page", lambda: len(colours_of(app, page_part(app, main))) > 50)
        killed = end_web_processes(app)
        end_next_web_process(app, killed)
        check("The page's web process ended (it crashed): loading the page again" in app.stderr(),
              "the page was being loaded again")
        check_told_not_started(app, artifacts, "web-start-reloaded")


CASES = {"window": case_window, "web-crash": case_web_crash, "web-start": case_web_start}


# ---- the window's watcher: a restart, an end request, a kill, a crash --------------

def process_state(pid):
    """(state letter, parent pid) of a process, or None when it is gone."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
    except OSError:
        return None
    return fields[0], int(fields[1])


def process_name(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return None


def children(pid):
    return [int(p) for p in filter(str.isdigit, os.listdir("/proc")) if (process_state(p) or ("", 0))[1] == pid]


def window_process(app):
    """(watcher, window): the launcher's two processes, the window the watcher's child."""
    def two():
        pids = app.launcher_pids()
        pair = [(w, c) for w in pids for c in pids if (process_state(c) or ("", 0))[1] == w]
        return len(pids) == 2 and len(pair) == 1 and pair[0]
    return wait_until("the launcher's watcher and window", two)


def serve_one_update(server, tmp, binary):
    """Offers 1.2.0 once: its package is the launcher's own program, signed.
    Once the package has been fetched, the server has no newer build."""
    pub, sign = update_cases.make_key(tmp)
    package = os.path.join(tmp, "package")
    shutil.copy(binary, package)
    manifest = json.dumps({"version": "1.2.0", "notes": "", "platforms": {"linux-x86_64": {
        "url": "https://updates.example.test/pkg/pebblehorn",
        "signature": sign(package, "version:1.2.0 target:linux-x86_64")}}}).encode()
    with open(package, "rb") as f:
        body = f.read()
    fetched = []

    def answer(req, status, kind, data):
        req.send_response(status)
        req.send_header("Content-Type", kind)
        req.send_header("Content-Length", str(len(data)))
        req.end_headers()
        req.wfile.write(data)

    def offer(req):
        if fetched:
            fetched.append("checked after")
            return answer(req, 204, "application/json", b"")
        answer(req, 200, "application/json", manifest)

    def download(req):
        fetched.append("package")
        answer(req, 200, "application/octet-stream", body)
    server.routes["GET /v1/update/linux/x86_64/1.0.1"] = offer
    server.routes["GET /pkg/pebblehorn"] = download
    return pub, fetched


def case_window_watch(binary, artifacts):
    check_restart_and_end_request(binary)
    check_force_quit(binary, artifacts)
    check_crash_after_page(binary, artifacts)


def check_restart_and_end_request(binary):
    """After the self-update's restart, one watcher (the process the player
    started) watches one window; a termination sent to it ends everything."""
    with tempfile.TemporaryDirectory() as tmp:
        server = FakeServer(tmp)
        try:
            pub, fetched = serve_one_update(server, tmp, binary)

            def prepare(home):
                with open(os.path.join(home, "settings.json"), "w") as f:
                    json.dump({"updateUrl": "https://updates.example.test/v1/update"}, f)
            with Launcher(binary, prepare, extra_args=server.launcher_args() + ["--update-key", pub],
                          copy_binary=True, window_manager=True, driver=False) as app:
                watcher, first = window_process(app)
                check(watcher == app.process.pid, "the process started watches the window")
                # The restarted window asks for an update again once its page runs.
                wait_until("the restarted window's page", lambda: "checked after" in fetched and visible_windows(app))
                again = window_process(app)
                check(again[0] == watcher and again[1] != first,
                      f"after the restart the same watcher watches a new window ({again}, before {watcher, first})")
                # By name too: a process still running the replaced file is no longer the launcher's by its path.
                named = [p for p in app.run_pids() if process_name(p) == os.path.basename(binary)[:15]]
                check(sorted(named) == sorted(again), f"no other process of the launcher's runs ({named})")

                def zombies():
                    return [p for w in again for p in children(w) if (process_state(p) or ("",))[0] == "Z"]
                try:
                    wait_until("no ended process left unreaped", lambda: not zombies())
                except AssertionError:
                    pass
                check(not zombies(), f"no process of the launcher is left unreaped ({zombies()})")
                check(sorted(app.launcher_pids()) == sorted(again), f"nothing else of the launcher runs ({app.launcher_pids()})")
                os.kill(watcher, signal.SIGTERM)
                check(app.process.wait(timeout=PATIENCE) == -signal.SIGTERM,
                      "a termination sent to the process started ends it by that signal")
                wait_until("every process of the launcher to end", lambda: not app.run_pids())
                check(True, "the window and its web processes end with it")
                check("stopped working" not in app.stderr() and "error while running" not in app.stderr(),
                      f"the launcher ends without a word ({app.stderr()[-600:]!r})")
        finally:
            server.close()


def running_game(binary, **options):
    """A launcher on the game fakes with a vanilla instance whose game runs
    (its pid given with the launcher)."""
    game = GameServer([play_pages.PLAY_VERSION])

    @contextlib.contextmanager
    def started():
        try:
            with play_pages.launcher_on_fakes(binary, player="Steve", game=game, keep_stderr=True,
                                              window_manager=True, **options) as app:
                if app is None:
                    yield None, None
                    return
                s = app.session
                made = s.invoke("create_instance", {"name": "Still Running", "gameVersion": play_pages.PLAY_VERSION,
                                                    "loader": "vanilla", "loaderVersion": None, "memoryMb": 1024})
                check("ok" in made, f"an instance is created ({made})")
                inst_id = made["ok"]["id"]
                play_pages.script_game(app.home, inst_id, sleep_ms=300000)
                wait_until("the instance in the play bar", lambda: s.script(
                    "return [...document.querySelectorAll('[data-testid=playbar-instance] option')]"
                    ".some(o => o.value === arguments[0])", inst_id))
                play_pages.set_value(s, '[data-testid="playbar-instance"]', inst_id)
                s.click('[data-testid="playbar-play"]')
                wait_until("the game", lambda: play_pages.playbar(s) == {"status": "Minecraft is running",
                                                                          "button": "STOP"})
                pid_file = os.path.join(app.home, "instances", inst_id, ".minecraft", "fake-game.pid")
                pid = int(wait_until("the game's pid", lambda: os.path.exists(pid_file) and open(pid_file).read()))
                yield app, pid
        finally:
            game.close()
    return started()


def check_force_quit(binary, artifacts):
    """A Force Quit (SIGKILL) of the window's process ends the launcher without
    a word: the player chose it. The game keeps running."""
    with running_game(binary) as (app, game):
        if app is None:
            return
        _, window = window_process(app)
        os.kill(window, signal.SIGKILL)
        # A crash would be told in a window of its own, which waits to be read.
        wait_until("the launcher to end or say something", lambda: not app.launcher_pids() or visible_windows(app))
        check(not visible_windows(app) and not app.launcher_pids(), "a killed window ends the launcher without a word")
        check("stopped working" not in app.stderr() and "(Killed)" not in app.stderr(),
              f"nothing tells of a crash ({app.stderr()[-600:]!r})")
        check(play_pages.process_alive(game), "the game keeps running")


def check_crash_after_page(binary, artifacts):
    """A window that crashes once its page runs is told as the window's own
    crash, not as a page that could not start, naming the game that runs."""
    with running_game(binary) as (app, game):
        if app is None:
            return
        _, window = window_process(app)
        os.kill(window, signal.SIGSEGV)
        crashed = "error while running Pebblehorn: the window's process ended unexpectedly (Segmentation fault)"
        told = wait_until("the message", lambda: (lambda lines: lines and visible_windows(app) and lines)(
            [line for line in app.stderr().splitlines() if line.startswith("error while running Pebblehorn: ")]))
        check(told == [crashed], f"a crash after the page showed is told as the window's, not as a page that could "
                                 f"not start ({told})")
        (dialog,) = visible_windows(app)
        save_screen_part(app, (0, 0, 1440, 900), os.path.join(artifacts, "window-crashed.png"))
        check(play_pages.process_alive(game), "the game keeps running")
        app.x11("windowactivate", "--sync", dialog, "key", "Escape")
        wait_until("the launcher to end", lambda: not app.launcher_pids())
        check(True, "closing the message ends the launcher")


CASES["window-watch"] = case_window_watch
