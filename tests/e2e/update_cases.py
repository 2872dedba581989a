"""End-to-end cases of the self-update, the update gate, the What's new dialog
and the online commands, against a local HTTPS fake of the outside services."""
import json
import os
import re
import subprocess
import tempfile
import threading
import time

from fakes import FakeServer
from webdriver import ESCAPE, PATIENCE, TAB, Launcher, wait_until

SKIP = 77
PACKAGE_SIZE = 1048576
# The install's time-out (60 s) bounds each whole download: a held download is
# let go after this long at the latest, so that the rest still arrives in time.
HOLD_LIMIT = 30.0


def check(cond, what):
    if not cond:
        raise AssertionError(what)
    print(f"ok - {what}")


def make_key(folder):
    pub, sec = os.path.join(folder, "test.pub"), os.path.join(folder, "test.key")
    subprocess.run(["minisign", "-G", "-W", "-p", pub, "-s", sec], check=True, capture_output=True,
                   stdin=subprocess.DEVNULL)

    def sign(path, comment):
        subprocess.run(["minisign", "-S", "-s", sec, "-m", path, "-t", comment], check=True, capture_output=True,
                       stdin=subprocess.DEVNULL)
        with open(path + ".minisig", encoding="utf-8") as f:
            return f.read()
    return pub, sign


def theme_shots(s, artifacts, name, settle=True):
    """Screenshots of what is shown now, in the dark and the light theme."""
    before = s.script("return document.documentElement.dataset.theme || 'dark'")
    for theme in ("dark", "light"):
        s.script("document.documentElement.dataset.theme = arguments[0]", theme)
        s.screenshot(os.path.join(artifacts, f"{name}-{theme}.png"), settle=settle)
    s.script("document.documentElement.dataset.theme = arguments[0]", before)


GATE_STATE = """
const q = (css) => document.querySelector(css);
return {size: q('[data-testid=update-size]')?.textContent ?? null, bar: q('[data-testid=update-bar]')?.style.width || null,
        notes: q('.update-notes')?.textContent ?? '', pictures: document.querySelectorAll('.update-notes img').length,
        pending: localStorage.getItem('pb:pending-changelog')};"""


def serve_update(server, sign, tmp):
    """Offers 1.2.0 whose package is signed for other bytes. The first download,
    which starts with the page, gets the whole package at once; a later one
    (Try again, which the case clicks when it is ready to look) gets half of it
    at once, then a trickle until the returned event is set."""
    signed = os.path.join(tmp, "signed-build")
    with open(signed, "wb") as f:
        f.write(b"\x7fELF the build that was signed")
    manifest = {"version": "1.2.0", "notes": "## Faster start\n- **Smoother** menus\n<img src=x onerror=alert(1)>",
                "platforms": {"linux-x86_64": {"url": "https://updates.example.test/pkg/pebblehorn",
                                               "signature": sign(signed, "version:1.2.0 target:linux-x86_64")}}}
    server.json("/v1/update/linux/x86_64/1.0.1", manifest)
    release = threading.Event()
    body = bytes(PACKAGE_SIZE)
    downloads = []

    def package(req):
        downloads.append(req.path)
        req.send_response(200)
        req.send_header("Content-Type", "application/octet-stream")
        req.send_header("Content-Length", str(len(body)))
        req.end_headers()
        if len(downloads) == 1:
            req.wfile.write(body)
            return
        sent = len(body) // 2
        req.wfile.write(body[:sent])
        req.wfile.flush()
        # Until the case has looked at the gate: 8 KiB a second, above the
        # launcher's slow-transfer floor (1 KiB a second over 30 s).
        until = time.monotonic() + HOLD_LIMIT
        while not release.wait(0.25) and time.monotonic() < until and sent < len(body) * 3 // 4:
            req.wfile.write(body[sent:sent + 2048])
            req.wfile.flush()
            sent += 2048
        req.wfile.write(body[sent:])
    server.routes["GET /pkg/pebblehorn"] = package
    return release, downloads


def case_update_gate(binary, artifacts):
    with tempfile.TemporaryDirectory() as tmp:
        server = FakeServer(tmp)
        try:
            pub, sign = make_key(tmp)
            release, downloads = serve_update(server, sign, tmp)
            server.json("/v2/javaPatchNotes.json", {"version": 1, "entries": [{"title": "Minecraft 1.21.5"}]})

            def prepare(home):
                with open(os.path.join(home, "settings.json"), "w") as f:
                    json.dump({"updateUrl": "https://updates.example.test/v1/update"}, f)
            with Launcher(binary, prepare, extra_args=server.launcher_args() + ["--update-key", pub],
                          copy_binary=True, whats_new=True) as app:
                return run_gate(app, artifacts, release, downloads)
        finally:
            server.close()


def run_gate(app, artifacts, release, downloads):
    s = app.session
    if s.script("return !!document.querySelector('meta[name=pebblehorn-placeholder]')"):
        return SKIP
    original = open(app.binary, "rb").read()
    # The program alone, as an update leaves it: without its web-process module the page's
    # commands go through WebKit's own channel, and the whole gate below runs on it.
    check(s.script("return typeof window.__pebblehornPost") == "undefined", "the copy runs without the module")
    s.wait_for('[data-testid="update-gate"]')

    # The error as shown (the gate may still be fading in).
    def shown_error():
        found = s.find('[data-testid="update-error"]')
        return found and s.text(found[0])

    # The install that starts with the page gets its package at once, however
    # long this machine takes to show the page to the case.
    error = wait_until("the install's error", shown_error)
    check(error == "Update failed: the package's signature does not verify", f"a bad signature fails ({error})")
    check(open(app.binary, "rb").read() == original, "the launcher's file is unchanged")
    check(not os.path.exists(app.binary + ".part"), "no partial file is left")

    # Try again, whose download is held half way while the case reads the gate
    # in one script and takes its pictures.
    s.click('[data-testid="update-retry"]')
    total = PACKAGE_SIZE / 1048576

    def partway():
        got = s.script(GATE_STATE)
        shown = re.fullmatch(rf"(\d+\.\d) / {total:.1f} MB", got["size"] or "")
        mb = float(shown.group(1)) if shown else 0.0
        return dict(got, mb=mb) if total / 2 <= mb < total and got["bar"] else None
    got = wait_until("half the package", partway)
    theme_shots(s, artifacts, "update-gate", settle=False)
    release.set()
    # The size is shown to a tenth of a megabyte, the bar to the byte.
    check(abs(float(got["bar"].rstrip("%")) - got["mb"] / total * 100) <= 0.05 / total * 100 + 0.1,
          f"the gate shows the downloaded and whole size, and the bar follows it ({got['size']}, {got['bar']})")
    check(not got["pictures"], "the notes show no picture")
    check("Smoother menus" in got["notes"], f"the notes are shown as text ({got['notes']!r})")
    check(json.loads(got["pending"] or "{}").get("version") == "1.2.0", "the notes are kept for the next start")

    error = wait_until("the second install's error", shown_error)
    check(error == "Update failed: the package's signature does not verify" and len(downloads) == 2,
          f"Try again downloads the package again, and fails the same way ({len(downloads)} downloads: {error})")
    check(open(app.binary, "rb").read() == original, "the launcher's file is still unchanged")
    check(not os.path.exists(app.binary + ".part"), "no partial file is left")
    theme_shots(s, artifacts, "update-failed")
    check(s.script("return !!document.activeElement.closest('[data-testid=update-gate]')"), "the gate holds the focus")
    # Escape belongs to the gate, which has no Escape of its own: the What's new
    # dialog underneath stays, and so do the notes the gate stored.
    s.press(ESCAPE, TAB, TAB, TAB)
    s.settled()
    check(s.find('[data-testid="whatsnew-dialog"]') and s.find('[data-testid="update-gate"]'),
          "Escape on the gate leaves the gate and the What's new dialog underneath")
    check(s.script("return localStorage.getItem('pb:last-seen-version')") is None
          and json.loads(s.script("return localStorage.getItem('pb:pending-changelog')"))["version"] == "1.2.0",
          "Escape on the gate keeps the stored notes and marks nothing as seen")
    check(s.script("return !!document.activeElement.closest('[data-testid=update-gate]')"), "Tab stays on the gate")
    # Shift+Tab from the keyboard, as WebKitGTK reports it: the step back wraps
    # inside the gate and never reaches PLAY behind it.
    s.script("window.__keys = []; window.addEventListener('keydown', e => window.__keys.push([e.key, e.code, e.shiftKey]), true)")
    for _ in range(3):
        s.press_shifted(TAB)
        s.settled()
        check(s.script("return !!document.activeElement.closest('[data-testid=update-gate]')"), "Shift+Tab stays on the gate")
    shape = s.script("return window.__keys.find(k => k[2] && k[1] === 'Tab')")
    print(f"# Shift+Tab reached the page as key, code, shift = {shape}")
    behind = s.script("return ['playbar-play', 'nav-home', 'whatsnew-ok'].map(id =>"
                      " !!document.querySelector(`[data-testid=${id}]`).closest('[inert]'))")
    check(behind == [True, True, True], f"PLAY, the navigation and the dialog under the gate are inert ({behind})")

    s.click('[data-testid="update-skip"]')
    wait_until("the gate to go", lambda: not s.find('[data-testid="update-gate"]'))
    s.wait_for('[data-testid="app-shell"]')
    check(True, "the launcher can be used after choosing to go on")

    s.wait_for('[data-testid="whatsnew-dialog"]')
    check(json.loads(s.script("return localStorage.getItem('pb:pending-changelog')"))["version"] == "1.2.0",
          "the notes survive Continue without updating")
    in_dialog = "const d = document.activeElement.closest('[role=dialog]'); return d ? d.getAttribute('aria-labelledby') &&" \
                " document.getElementById(d.getAttribute('aria-labelledby')).textContent.trim() : null"
    named = lambda: (s.script(in_dialog) or "").startswith("What's new in Pebblehorn")  # noqa: E731
    check(wait_until("the focus in What's new", named), "What's new takes the focus and is named by its title")
    for _ in range(4):
        s.press(TAB)
        check(named(), "Tab stays inside What's new")
    items = [s.text(e) for e in s.find(".whatsnew-list li")]
    check(len(items) == 3 and items[0].startswith("Emotes and dances"), f"What's new lists the 1.0.1 lines ({items})")
    theme_shots(s, artifacts, "whats-new")
    s.click('[data-testid="whatsnew-ok"]')
    wait_until("the dialog to close", lambda: not s.find('[data-testid="whatsnew-dialog"]'))
    check(s.script("return localStorage.getItem('pb:last-seen-version')") == "1.0.1", "closing it stores the version")

    news = s.invoke("minecraft_news")
    check(news == {"ok": {"entries": [{"title": "Minecraft 1.21.5"}], "version": 1}},
          f"minecraft_news reaches the content host through the test routing ({news})")
    return None


CASES = {"update-gate": case_update_gate}
