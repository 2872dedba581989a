#!/usr/bin/env python3
"""End-to-end tests of the real launcher, driven through WebKitWebDriver.

usage: run_e2e.py --binary build/pebblehorn --artifacts DIR CASE
Exit status 0 on success, 1 on failure, 77 when the case needs the real front
end and the launcher was built with the placeholder page.
"""
import argparse
import http.server
import json
import os
import sqlite3
import sys
import threading

import fcntl
import subprocess
import tempfile
import time

from fakes import fake_handlers, opened, png_bytes
from webdriver import PATIENCE, SHIFT, TAB, Launcher, start_xvfb, wait_until
import content_pages
import personal_pages
import play_pages
import update_cases
import window_cases

SKIP = 77


class Recorder(http.server.BaseHTTPRequestHandler):
    """A local web server that records every request the page manages to make."""
    seen = []

    def _any(self):
        Recorder.seen.append(self.path)
        self.send_response(200)
        self.send_header("Access-Control-Allow-Origin", "*")
        self.send_header("Content-Type", "image/png")
        body = png_bytes()
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    do_GET = do_POST = _any

    def log_message(self, *args):
        pass


def start_recorder():
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Recorder)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def check(cond, what):
    if not cond:
        raise AssertionError(what)
    print(f"ok - {what}")


def is_placeholder(s):
    return s.script("return !!document.querySelector('meta[name=pebblehorn-placeholder]')")


# ---- bridge -------------------------------------------------------------------

def child_maps(pid, name):
    """The memory maps of the children of `pid` whose process name is `name`."""
    found = []
    for p in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{p}/stat") as f:
                comm, fields = f.read().rsplit(")", 1)
            if int(fields.split()[1]) == pid and comm.split("(", 1)[1] == name:
                with open(f"/proc/{p}/maps") as f:
                    found.append(f.read())
        except OSError:
            pass
    return found


def stored_page_item(xdg_data, key):
    """A local-storage item of the app page as stored in the player's data folder (None if absent)."""
    path = os.path.join(xdg_data, "pebblehorn", "localstorage", "pebblehorn_app_0.localstorage")
    if not os.path.exists(path):
        return None
    try:
        with sqlite3.connect(f"file:{path}?mode=ro", uri=True) as db:
            row = db.execute("SELECT value FROM ItemTable WHERE key = ?", (key,)).fetchone()
    except sqlite3.Error:  # being written
        return None
    return bytes(row[0]).decode("utf-16-le") if row else None


def case_bridge(binary, artifacts):
    with Launcher(binary) as app:
        s = app.session
        check(s.url() == "pebblehorn://app/index.html", "the page is the app page")
        check(s.script("return document.title") == "Pebblehorn", "the page title is Pebblehorn")
        check(s.script("return Object.isFrozen(window.__PEBBLEHORN__)"), "the bridge object is frozen")
        held = s.script("const d = Object.getOwnPropertyDescriptor(window, '__PEBBLEHORN__');"
                        "return [d.writable, d.configurable, d.enumerable]")
        check(held == [False, False, False], f"window.__PEBBLEHORN__ can be neither replaced nor removed ({held})")
        kept = s.script("""
            const b = window.__PEBBLEHORN__;
            const tries = [() => { window.__PEBBLEHORN__ = {}; }, () => { delete window.__PEBBLEHORN__; },
                           () => Object.defineProperty(window, '__PEBBLEHORN__', {value: {}})];
            return tries.map(t => { try { t(); } catch (e) {} return window.__PEBBLEHORN__ === b; });""")
        check(kept == [True, True, True], f"a page script can neither replace nor remove the bridge ({kept})")
        cases = [
            ("no_such_command", {}, "Command no_such_command not found"),
            ("updater:check", {}, "Command updater:check not allowed by ACL"),
            ("window:set_size", {"width": 10}, "Command window:set_size not allowed by ACL"),
            ("opener:open_url", {"url": "file:///etc/passwd"}, "Only http and https links can be opened"),
            ("opener:open_url", {"url": "javascript:alert(1)"}, "Only http and https links can be opened"),
            ("opener:open_folder", {"path": "relative/dir"}, "not an absolute path: relative/dir"),
        ]
        for cmd, args, err in cases:
            check(s.invoke(cmd, args) == {"err": err}, f"{cmd} answers {err!r}")
        check(s.invoke("window:is_maximized") == {"ok": False}, "window:is_maximized answers false")
        check(s.call("GET", "/window/rect") == {"x": 80, "y": 60, "width": 1280, "height": 780},
              "the window starts at 1280 x 780, centred on the 1440 x 900 screen")
        smallest = s.call("POST", "/window/rect", {"width": 500, "height": 400})
        check((smallest["width"], smallest["height"]) == (960, 620), f"the window stops at 960 x 620 ({smallest})")
        check(s.script("localStorage.setItem('pb:e2e', '1'); return localStorage.getItem('pb:e2e')") == "1",
              "the page has local storage")
        # Where the page's storage has always been, so what it keeps (the last version
        # whose What's new was seen) carries over from earlier versions of the launcher.
        wait_until("the stored item", lambda: stored_page_item(os.path.join(app.tmp, "xdg-data"), "pb:e2e") == "1")
        check(True, "the page's local storage is kept in the player's data folder")
        bad = s.async_script("const done = arguments[0];"
                             "window.__PEBBLEHORN__.invoke('get_settings', 5).then(v => done({ok: v}), e => done({err: e}))")
        check("arguments are not an object" in bad.get("err", ""), "non-object arguments are refused")
        check("err" in s.invoke("dialog:confirm", {}), "a dialog without its message is refused")
        # The channel of the page's web-process module: on the app page only, never in a subframe;
        # it takes nothing but a text, and a text that is no invocation gets the bridge's refusal.
        check(s.script("return typeof window.__pebblehornPost") == "function", "the app page has the module's channel")
        subframe = s.script("const f = document.createElement('iframe'); document.body.appendChild(f);"
                            "const w = f.contentWindow; const got = [typeof w.__pebblehornPost, typeof w.__PEBBLEHORN__];"
                            "f.remove(); return got")
        check(subframe == ["undefined", "undefined"], f"a subframe gets no channel and no bridge ({subframe})")
        not_text = s.script("try { window.__pebblehornPost({cmd: 'get_settings'}, () => {}, () => {}); return 'posted' }"
                            " catch (e) { return String(e) }")
        check("post takes a text and two functions" in not_text, f"the channel refuses what is not a text ({not_text})")
        garbled = s.async_script("const done = arguments[0];"
                                 "window.__pebblehornPost('{\"cmd\":', r => done(JSON.parse(r)), e => done('rejected ' + e))")
        check("reading the invocation" in garbled.get("err", ""), f"a text that is no invocation is refused ({garbled})")
        unlisten = s.script("""
            const got = [];
            const off = window.__PEBBLEHORN__.listen('pb:test', p => got.push(p));
            window.__PEBBLEHORN__.__emit('pb:test', {n: 1});
            off();
            window.__PEBBLEHORN__.__emit('pb:test', {n: 2});
            return got;""")
        check(unlisten == [{"n": 1}], "listen delivers the payload and unlisten stops it")
        # The shell's fonts are named in the page's head, so they arrive with the
        # script: each name must be a font the page is served.
        preloads = s.async_script("""
            const done = arguments[0];
            Promise.all([...document.querySelectorAll('link[rel=preload][as=font]')].map(l =>
                fetch(l.href).then(r => [l.href.split('/').pop().split('-').slice(0, -1).join('-'), r.status,
                                         r.headers.get('content-type')])))
              .then(done, e => done(String(e)));""")
        check(preloads == [["inter-latin-wght-normal", 200, "font/woff2"],
                           ["space-grotesk-latin-500-normal", 200, "font/woff2"],
                           ["space-grotesk-latin-700-normal", 200, "font/woff2"]],
              f"the page names the shell's three font files, each served ({preloads})")
        # The window's process and the one that started it, which watches it (host/gtk/window_watch.hpp).
        launchers = app.launcher_pids()
        check(len(launchers) == 2, f"one launcher runs, in two processes ({launchers})")
        module = os.path.join(os.path.dirname(os.path.abspath(binary)), "web-process", "pebblehorn-web-process.so")
        check(any(module in maps for pid in launchers for maps in child_maps(pid, "WebKitWebProces")),
              "the page's web process loaded the launcher's module")
        s.script("setTimeout(() => window.__PEBBLEHORN__.invoke('window:close'), 100)")  # the page goes too
        wait_until("the launcher to end", lambda: not app.launcher_pids())
        check(True, "closing the main window ends the launcher")


# ---- content security policy and schemes -----------------------------------------

def prepare_assets(home):
    for d in ("backgrounds", "meta", "instances"):
        os.makedirs(os.path.join(home, d), exist_ok=True)
    for p in ("backgrounds/bg.png", "backgrounds/bg #2?.png", "meta/secret.png"):
        with open(os.path.join(home, p), "wb") as f:
            f.write(png_bytes(2, 2))
    os.symlink(os.path.join(home, "meta", "secret.png"), os.path.join(home, "backgrounds", "link.png"))


LOAD_IMAGE = """
const [src, done] = arguments;
const img = new Image();
img.onload = () => done('loaded ' + img.naturalWidth);
img.onerror = () => done('failed');
img.src = src;"""

COLLECT_VIOLATIONS = """
window.__violations = [];
document.addEventListener('securitypolicyviolation',
    e => window.__violations.push(e.violatedDirective + ' ' + e.blockedURI));"""


def case_csp(binary, artifacts):
    server = start_recorder()
    local = f"http://127.0.0.1:{server.server_address[1]}"
    try:
        with Launcher(binary, prepare_assets) as app:
            check_outside_blocked(app.session, local)
            check_assets(app.session, app.home)
            check_navigation(app.session, local)
    finally:
        server.shutdown()
    check(Recorder.seen == [], f"the local web server saw no request from the page ({Recorder.seen})")
    # The session ends with the launcher still open: a process of the run still
    # writing after the clean-up would bring the scratch folder back.
    time.sleep(2)
    check(not os.path.exists(app.tmp) and not app.run_pids(), "the run leaves no process and no scratch folder behind")


def check_outside_blocked(s, local):
    s.script(COLLECT_VIOLATIONS)
    fetched = s.async_script("const [u, done] = arguments;"
                             "fetch(u).then(() => done('fetched'), e => done('blocked'))", local + "/fetch")
    check(fetched == "blocked", "fetch to a local web server is blocked")
    for url in (local + "/img.png", "https://i.imgur.com/a.png", "https://user.githubusercontent.com/a.png",
                "https://images.example.net/a.png"):
        check(s.async_script(LOAD_IMAGE, url) == "failed", f"an image from {url} does not load")
    s.script("const sc = document.createElement('script'); sc.src = arguments[0]; document.head.appendChild(sc);"
             "const inl = document.createElement('script'); inl.textContent = 'window.__inline = 1';"
             "document.head.appendChild(inl);"
             "const f = document.createElement('iframe'); f.src = 'pebblehorn://app/index.html';"
             "document.body.appendChild(f);", local + "/script.js")
    s.script("""
        const [base] = arguments;
        try { new WebSocket(base.replace('http', 'ws') + '/ws'); } catch (e) {}
        try { new EventSource(base + '/events'); } catch (e) {}
        try { navigator.sendBeacon(base + '/beacon', 'x'); } catch (e) {}
        for (const [rel, path] of [['stylesheet', '/style.css'], ['prefetch', '/prefetch'],
                                   ['preload', '/preload.png'], ['icon', '/icon.png']]) {
            const l = document.createElement('link'); l.rel = rel; l.href = base + path;
            if (rel === 'preload') l.as = 'image';
            document.head.appendChild(l);
        }
        const st = document.createElement('style');
        st.textContent = "@font-face { font-family: x; src: url('" + base + "/font.woff2'); }"
            + " body { font-family: x; } .bg { background-image: url('" + base + "/bg.png'); }";
        document.head.appendChild(st);
        const d = document.createElement('div'); d.className = 'bg'; d.textContent = 'x';
        document.body.appendChild(d);""", local)
    directives = ("connect-src", "img-src", "script-src", "frame-src", "style-src", "font-src")

    def reported():
        v = s.script("return window.__violations")
        return {d for d in directives if any(x.startswith(d) for x in v)}
    seen = set()
    try:
        wait_until("the policy's reports", lambda: seen.update(reported()) or seen == set(directives))
    except AssertionError:
        pass
    for directive in directives:
        check(directive in seen, f"the policy reports a {directive} violation")
    check(s.script("return window.__inline === undefined"), "an inline script does not run")
    allowed = s.async_script(COLLECT_VIOLATIONS + LOAD_IMAGE.replace("const [src, done] = arguments;",
                             "const [src, done] = arguments; window.__violations = [];"),
                             "https://cdn.modrinth.com/data/none.png")
    check(s.script("return window.__violations.length") == 0, f"an allowed image host passes the policy ({allowed})")


def check_assets(s, home):
    def url(path):
        return s.script("return window.__PEBBLEHORN__.assetUrl(arguments[0])", path)
    bg = os.path.join(home, "backgrounds", "bg.png")
    check(s.async_script(LOAD_IMAGE, url(bg)) == "loaded 2", "a background picture loads through the asset scheme")
    odd = os.path.join(home, "backgrounds", "bg #2?.png")
    check(s.async_script(LOAD_IMAGE, url(odd)) == "loaded 2", f"a picture named {os.path.basename(odd)!r} loads")
    got = s.async_script("const [u, done] = arguments; fetch(u).then(r => r.arrayBuffer().then("
                         "b => done([r.status, r.headers.get('content-type'), b.byteLength])), e => done(String(e)))",
                         url(bg))
    check(got == [200, "image/png", len(png_bytes(2, 2))], f"fetching an asset gives the file ({got})")
    ranged = s.async_script("const [u, done] = arguments; fetch(u, {headers: {Range: 'bytes=0-7'}}).then("
                            "r => r.arrayBuffer().then(b => done([r.status, b.byteLength])), e => done(String(e)))",
                            url(bg))
    check(ranged == [206, 8], f"a byte range gives partial content ({ranged})")
    parts = s.async_script("const [u, done] = arguments; fetch(u, {headers: {Range: 'bytes=0-3,8-11'}}).then("
                           "r => r.text().then(t => done([r.status, r.headers.get('content-type'), t.length])),"
                           " e => done(String(e)))", url(bg))
    check(parts[0] == 206 and parts[1].startswith("multipart/byteranges; boundary="),
          f"several ranges come as one multipart reply ({parts})")
    refused = [os.path.join(home, "meta", "secret.png"), os.path.join(home, "backgrounds", "link.png"),
               os.path.join(home, "backgrounds"), os.path.join(home, "backgrounds", "..", "meta", "secret.png"),
               "/etc/passwd"]
    for path in refused:
        check(s.async_script(LOAD_IMAGE, url(path)) == "failed", f"{path} is not served")


def check_navigation(s, local):
    s.script("window.location.href = arguments[0]", local + "/navigate")
    s.script("const a = document.createElement('a'); a.href = arguments[0]; a.target = '_blank';"
             "document.body.appendChild(a); a.click();", local + "/new-window")
    check(s.script("return window.open(arguments[0]) === null", local + "/open"), "window.open opens nothing")
    s.script("const f = document.createElement('form'); f.action = arguments[0]; f.method = 'post';"
             "document.body.appendChild(f); f.submit();", local + "/form")
    wait_until("the navigations to settle", lambda: s.script("return document.readyState === 'complete'"))
    check(s.url().startswith("pebblehorn://app/"), "the view stays on the app origin")


# ---- settings page and toasts (need the real front end) ---------------------------

def open_settings(s):
    """Opens the settings page; False when there is nothing to test yet (no
    real front end)."""
    if is_placeholder(s):
        return False
    s.wait_for('[data-testid="app-shell"]')
    s.click('[data-testid="nav-settings"]')
    s.wait_for('[data-testid="settings-page"]')
    return True


def read_settings(home):
    try:
        with open(os.path.join(home, "settings.json"), encoding="utf-8") as f:
            return json.load(f)
    except (OSError, ValueError):
        return None


def case_settings(binary, artifacts):
    with Launcher(binary) as app:
        s = app.session
        if not open_settings(s):
            return SKIP
        s.click('[data-testid="settings-theme-dark"]')
        wait_until("the dark theme", lambda: s.script("return document.documentElement.dataset.theme") == "dark")
        s.screenshot(os.path.join(artifacts, "settings-dark.png"))
        s.click('[data-testid="settings-theme-light"]')
        stored = wait_until("theme light in settings.json",
                            lambda: (read_settings(app.home) or {}).get("theme") == "light")
        check(stored, "choosing Light stores theme \"light\" in settings.json")
        wait_until("the light theme", lambda: s.script("return document.documentElement.dataset.theme") == "light")
        s.screenshot(os.path.join(artifacts, "settings-light.png"))
        shots = []
        for name in ("settings-dark.png", "settings-light.png"):
            try:
                with open(os.path.join(artifacts, name), "rb") as f:
                    shots.append(f.read())
            except OSError:
                shots.append(b"")
        check(all(shot.startswith(b"\x89PNG\r\n\x1a\n") for shot in shots) and shots[0] != shots[1],
              "screenshots of both themes saved, and they differ")
        check_quick_typing(s, app.home, artifacts)
        check_letter_after_answer(s, app.home)


END, BACKSPACE = "\ue010", "\ue003"
FIELD_VALUES = "return ['settings-backend-url', 'settings-client-id'].map(t => document.querySelector(`[data-testid=${t}]`).value)"


def check_quick_typing(s, home, artifacts):
    """Accounts & online: a player types a backend URL, clicks into the client ID
    field and types there at once, before the backend URL's save is answered."""
    s.click('[data-testid="settings-section-accounts"]')
    backend, client = '[data-testid="settings-backend-url"]', '[data-testid="settings-client-id"]'
    shown = ["", ""]
    for n in range(1, 4):
        url, client_id = f"https://localhost:{n}/api/", f"client-{n}"
        s.click_and_press(backend, END, *[BACKSPACE] * len(shown[0]), *url)
        s.click_and_press(client, END, *[BACKSPACE] * len(shown[1]), *client_id)
        stored = wait_until(f"backend URL {n} in settings.json",
                            lambda: (read_settings(home) or {}).get("backendUrl") == url[:-1] and read_settings(home))
        s.settled()
        shown = s.script(FIELD_VALUES)
        check(shown == [url[:-1], client_id],
              f"round {n}: the client ID typed at once is kept whole and the backend URL shows its stored form ({shown})")
        check(stored["microsoftClientId"] == (f"client-{n - 1}" if n > 1 else ""),
              f"round {n}: the client ID is stored only once its field is left ({stored['microsoftClientId']!r})")
    s.press(TAB)
    stored = wait_until("the last client ID in settings.json",
                        lambda: (read_settings(home) or {}).get("microsoftClientId") == "client-3" and read_settings(home))
    check(stored["backendUrl"] == "https://localhost:3/api", f"both fields are stored ({stored['backendUrl']!r})")
    check(s.script(FIELD_VALUES) == ["https://localhost:3/api", "client-3"], "the fields show what is stored")
    s.screenshot(os.path.join(artifacts, "settings-accounts.png"))


def check_letter_after_answer(s, home):
    """A player leaves the backend URL field (its save goes) and comes back at
    once, then types one more letter after the save's answer has arrived: the
    letter is kept, and saved when the field is left again."""
    backend = '[data-testid="settings-backend-url"]'
    url = "https://localhost:4/api/"
    shown = s.script("return document.querySelector(arguments[0]).value", backend)
    s.click(backend)
    keys = [END, *[BACKSPACE] * len(shown), *url, TAB]
    steps = [step for k in keys for step in ({"type": "keyDown", "value": k}, {"type": "keyUp", "value": k})]
    steps += [{"type": "keyDown", "value": SHIFT}, {"type": "keyDown", "value": TAB},
              {"type": "keyUp", "value": TAB}, {"type": "keyUp", "value": SHIFT}]
    s.call("POST", "/actions", {"actions": [{"type": "key", "id": "keyboard", "actions": steps}]})
    wait_until("the backend URL's answer", lambda: (read_settings(home) or {}).get("backendUrl") == url[:-1])
    s.settled()
    state = s.script("const f = document.querySelector(arguments[0]); return [f.value, document.activeElement === f]", backend)
    check(state[1], "the backend URL field has the focus again")
    # The answer came while the field had the focus (it keeps the text as
    # typed), or just before (it shows the stored form): one letter more either way.
    print(f"# the answer came {'while the field had the focus' if state[0] == url else 'before the field had the focus again'}")
    s.press(END, "x", TAB)  # the field took the focus by Tab: its text is selected
    want = state[0] + "x"
    stored = wait_until("the letter stored", lambda: (read_settings(home) or {}).get("backendUrl") == want and read_settings(home))
    check(stored["backendUrl"] == want, f"the letter typed after the answer is saved when the field is left ({want})")
    check(lambda: s.script("return document.querySelector(arguments[0]).value", backend) == want, "and the field shows it")


def case_error_toast(binary, artifacts):
    with Launcher(binary) as app:
        s = app.session
        if not open_settings(s):
            return SKIP
        # The data folder disappears and a plain file takes its place: saving fails.
        os.rename(app.home, app.home + ".gone")
        with open(app.home, "w") as f:
            f.write("not a folder")
        s.click('[data-testid="settings-theme-light"]')

        def failed_save_toast():
            texts = [s.text(t) for t in s.find('[data-testid="toast-error"]')]
            return next((t for t in texts if "os error" in t), None)
        text = wait_until("an error toast for the failed save", failed_save_toast)
        check("os error" in text,
              f"the failed save shows an error toast with its text ({text!r})")
        s.screenshot(os.path.join(artifacts, "error-toast.png"))


# ---- events -------------------------------------------------------------------------

def prepare_instance(home):
    for instance in ("demo", "other"):
        folder = os.path.join(home, "instances", instance)
        os.makedirs(folder)
        record = {"id": instance, "name": instance.title(), "gameVersion": "1.21.1", "loader": "vanilla",
                  "memoryMb": 2048, "created": 1700000000}
        with open(os.path.join(folder, "instance.json"), "w", encoding="utf-8") as f:
            json.dump(record, f)


LISTEN = """
window.__events = [];
window.__PEBBLEHORN__.listen('pb:instances-changed', p => window.__events.push(p));"""


def case_events(binary, artifacts):
    with Launcher(binary, prepare_instance) as app:
        s = app.session
        s.script(LISTEN)
        # Each change is one event, received once: a batch run twice would
        # show every game log line twice. A saved record changes no folder the
        # instances folder's watcher reports, so its one event is the save's.
        # Each event comes after the previous change's, so a batch run twice
        # shows before the next change's event.
        expected = []
        for n, instance in enumerate(("demo", "other", "demo", "other")):
            record = s.invoke("get_instance", {"id": instance})["ok"]
            saved = s.invoke("update_instance", {"instance": dict(record, name=f"Renamed {n}")})
            check("ok" in saved, f"update_instance answers ({saved})")
            expected.append({"id": instance})
            got = wait_until("the save's event", lambda: s.script(
                "return window.__events.length >= arguments[0] && window.__events", len(expected)))
            check(got == expected, f"each save is one event, received once ({got})")
        copied = s.invoke("duplicate_instance", {"id": "demo", "name": "Copy"})
        check("ok" in copied, f"duplicate_instance answers the copy ({copied})")
        new_id = copied["ok"]["id"]
        wait_until("pb:instances-changed for the copy", lambda: {"id": new_id} in s.script("return window.__events"))
        check(True, "the page receives pb:instances-changed for the copy")
        seen = len(s.script("return window.__events"))
        deleted = s.invoke("delete_instance", {"id": new_id})
        check(deleted == {"ok": None}, f"delete_instance answers null ({deleted})")
        got = wait_until("the deletion's event", lambda: s.script(
            "return window.__events.length > arguments[0] && window.__events.slice(arguments[0])", seen))
        check({"id": new_id} in got, "an event sent from a worker thread reaches the page")


# ---- opener -------------------------------------------------------------------------

def case_opener(binary, artifacts):
    with Launcher(binary, prepare_desktop=fake_handlers) as app:
        s = app.session
        link = "https://modrinth.com/mod/sodium?x=1"
        check(s.invoke("opener:open_url", {"url": link}) == {"ok": None}, "an https link is handed to the browser")
        wait_until("the browser", lambda: link in opened(app))
        folder = os.path.join(app.home, "instances")
        check(s.invoke("opener:open_folder", {"path": folder}) == {"ok": None}, "a folder is opened")
        wait_until("the file manager", lambda: any(folder in line for line in opened(app)))
        file = os.path.join(app.home, "settings-reveal.txt")
        with open(file, "w") as f:
            f.write("x")
        check(s.invoke("opener:reveal", {"path": file}) == {"ok": None}, "a file is revealed")
        wait_until("the containing folder (no FileManager1 on this bus)",
                   lambda: any(line.rstrip("/").endswith(app.home.rstrip("/")) for line in opened(app)))
        check(s.invoke("opener:open_folder", {"path": file}) == {"err": f"not a folder: {file}"},
              "a file is not opened as a folder")
        for bad in ("file:///etc/passwd", "ftp://example.com/", "mailto:a@b.c"):
            check(s.invoke("opener:open_url", {"url": bad}) == {"err": "Only http and https links can be opened"},
                  f"{bad} is refused")
        check(all(not line.startswith(("file:", "ftp:", "mailto:")) for line in opened(app)),
              f"nothing else was opened ({opened(app)})")


# ---- start-up failures ------------------------------------------------------------

def run_launcher(binary, env, args=()):
    p = subprocess.run([binary, *args], env=env, capture_output=True, text=True, timeout=PATIENCE)
    return p.returncode, p.stderr


def shown_windows(env):
    """The mapped top-level windows on env's display: (title, width) each."""
    tree = subprocess.run(["xwininfo", "-root", "-tree"], env=env, capture_output=True, text=True).stdout
    shown = []
    for line in tree.splitlines():
        parts = line.split()
        if not parts or not parts[0].startswith("0x") or '"' not in line:
            continue
        info = subprocess.run(["xwininfo", "-id", parts[0]], env=env, capture_output=True, text=True).stdout
        if "IsViewable" in info:
            width = next((int(l.split(":")[1]) for l in info.splitlines() if l.strip().startswith("Width:")), 0)
            shown.append((line.split('"')[1], width))
    return shown


def case_startup(binary, artifacts):
    with tempfile.TemporaryDirectory() as tmp:
        blocked = os.path.join(tmp, "home")
        with open(blocked, "w") as f:
            f.write("a file where the data folder should be")
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        env["PEBBLEHORN_HOME"] = blocked
        rc, err = run_launcher(binary, env)
        check(rc == 1 and err.startswith(f"error while running Pebblehorn: the data folder {blocked} cannot be "
                                         "created: Not a directory"),
              f"a data folder that is a file ends the launcher, naming it ({rc}, {err.strip()!r})")
        # A data folder that is there, in which the setup step cannot make
        # its folders (a file named like one of them).
        broken = os.path.join(tmp, "broken")
        os.mkdir(broken)
        with open(os.path.join(broken, "instances"), "w") as f:
            f.write("a file where the instances folder should be")
        env["PEBBLEHORN_HOME"] = broken
        rc, err = run_launcher(binary, env)
        check(rc == 1 and err.startswith("error while running Pebblehorn: "),
              f"no display ends the launcher with its reason ({rc}, {err.strip()!r})")
        xvfb, display = start_xvfb()
        shown_env = dict(env, DISPLAY=display, NO_AT_BRIDGE="1")
        try:
            rc, err = run_launcher(binary, shown_env, ["--automation"])
            # Without the test mode the player sees the reason in a dialog:
            # standard error is shown nowhere. The window "main" is gone.
            p = subprocess.Popen([binary], env=shown_env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
            try:
                windows = wait_until("the start failure's dialog",
                                     lambda: [w for w in shown_windows(shown_env) if w[0] == "Pebblehorn"])
                check(p.poll() is None and all(width < 1000 for _, width in windows),
                      f"a failed setup step is shown in a dialog, with no window behind it ({windows})")
            finally:
                p.kill()
                p_err = p.communicate()[1]
            check("Failed to setup app: error encountered during setup hook: " in p_err,
                  f"the dialog's text goes to standard error too ({p_err.strip()!r})")
        finally:
            xvfb.terminate()
        check(rc == 1 and "Failed to setup app: error encountered during setup hook: " in err,
              f"a data folder that cannot be created ends the launcher ({rc}, {err.strip()!r})")
        rc = subprocess.run([binary, "--no-such-flag"], env=env, capture_output=True).returncode
        check(rc == 2, "an unknown option is refused")
        for routing in (["--ca", "/tmp/ca.pem"], ["--connect-to", "::127.0.0.1:1"], ["--update-key", "/tmp/k.pub"]):
            p = subprocess.run([binary, *routing], env=env, capture_output=True, text=True, timeout=PATIENCE)
            check(p.returncode == 2 and "only with --automation" in p.stderr,
                  f"{routing[0]} without --automation is refused with the usage text ({p.returncode})")

        # One process per data folder: while another holds it, a second
        # launcher says so and ends without touching anything.
        held = os.path.join(tmp, "held")
        os.mkdir(held)
        fd = os.open(held, os.O_RDONLY | os.O_DIRECTORY)
        try:
            fcntl.flock(fd, fcntl.LOCK_EX)
            rc, err = run_launcher(binary, dict(env, PEBBLEHORN_HOME=held))
        finally:
            os.close(fd)
        check(rc == 1 and err == f"Pebblehorn is already running (data folder {held})\n",
              f"a second launcher on one data folder ends at once ({rc}, {err.strip()!r})")
        check(os.listdir(held) == [], "the second launcher touched nothing")
        # Any other failure to take the lock is no second launcher: it cannot
        # start, with its reason (here the folder cannot be made).
        inside_file = os.path.join(blocked, "data")
        rc, err = run_launcher(binary, dict(env, PEBBLEHORN_HOME=inside_file))
        check(rc == 1 and err.startswith(f"error while running Pebblehorn: the data folder {inside_file} cannot be "
                                         "created: Not a directory"),
              f"a data folder that cannot be made cannot start, with its reason ({rc}, {err.strip()!r})")


CASES = {"startup": case_startup, "events": case_events, "opener": case_opener, "bridge": case_bridge, "csp": case_csp, "settings": case_settings, "error-toast": case_error_toast,
         **play_pages.CASES, **content_pages.CASES, **personal_pages.CASES, **update_cases.CASES,
         **window_cases.CASES}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--binary", required=True)
    ap.add_argument("--artifacts", required=True)
    ap.add_argument("case", choices=sorted(CASES))
    a = ap.parse_args()
    os.makedirs(a.artifacts, exist_ok=True)
    os.environ.setdefault("PB_E2E_FAILURES", os.path.join(a.artifacts, "failures", a.case))
    try:
        rc = CASES[a.case](a.binary, a.artifacts)
    except Exception as e:  # report and fail
        print(f"not ok - {a.case}: {type(e).__name__}: {e}", file=sys.stderr)
        return 1
    if rc == SKIP:
        print(f"skip - {a.case}: nothing to test yet")
    return rc or 0


if __name__ == "__main__":
    sys.exit(main())
