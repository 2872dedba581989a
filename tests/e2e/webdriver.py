"""A small W3C WebDriver client and a harness that starts the real launcher.

The launcher runs under its own Xvfb display (picked by Xvfb itself through
-displayfd, so parallel runs never race for a display) and is driven by
WebKitWebDriver, which starts `pebblehorn --automation` with a fresh data root.
"""
import base64
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request

ELEMENT_KEY = "element-6066-11e4-a52e-4f735466cecf"
TAB, ENTER, SHIFT, ESCAPE, SPACE = "\ue004", "\ue007", "\ue008", "\ue00c", "\ue00d"

# How long a wait for a condition may last. The cases run side by side on
# machines that are busy with other work (a load of four times the processors
# must pass): each wait ends as soon as its condition holds, so a generous
# bound costs nothing when the machine is idle.
PATIENCE = 120.0
# A script of the page (an awaited bridge call, two animation frames) may take
# that long; an answer from WebKitWebDriver a little longer.
SCRIPT_PATIENCE = 120.0
ANSWER_PATIENCE = SCRIPT_PATIENCE + 60


class WebDriverError(Exception):
    pass


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_until(what, fn, timeout=PATIENCE, interval=0.1):
    deadline = time.monotonic() + timeout
    last = None
    while time.monotonic() < deadline:
        last = fn()
        if last:
            return last
        time.sleep(interval)
    raise AssertionError(f"timed out waiting for {what} (last value: {last!r})")


class Session:
    def __init__(self, base, session_id):
        self.base = base
        self.id = session_id

    def call(self, method, path, body=None):
        return request(method, f"{self.base}/session/{self.id}{path}", body)

    def script(self, source, *args):
        return self.call("POST", "/execute/sync", {"script": source, "args": list(args)})

    def async_script(self, source, *args):
        """`source` gets its arguments and then `done` (the last argument)."""
        return self.call("POST", "/execute/async", {"script": source, "args": list(args)})

    def invoke(self, cmd, args=None):
        """Calls the page's bridge; returns {"ok": value} or {"err": text}."""
        return self.async_script(
            "const [cmd, args, done] = arguments;"
            "window.__PEBBLEHORN__.invoke(cmd, args).then(v => done({ok: v}), e => done({err: e}));",
            cmd, args if args is not None else {})

    def find(self, css):
        found = self.call("POST", "/elements", {"using": "css selector", "value": css})
        return [e[ELEMENT_KEY] for e in found]

    def wait_for(self, css, timeout=PATIENCE):
        return wait_until(css, lambda: self.find(css), timeout)[0]

    def click(self, css, timeout=PATIENCE):
        # A card or dialog that is still fading out can cover the element for a
        # moment, and one fading in is not yet shown at its first frame: try
        # again until the time is up, as a player's second click would.
        deadline = time.monotonic() + timeout
        while True:
            el = self.wait_for(css, timeout)
            try:
                self.call("POST", f"/element/{el}/click", {})
                return
            except WebDriverError as e:
                if not any(k in str(e) for k in ("intercepted", "not interactable")) or time.monotonic() > deadline:
                    raise
                time.sleep(0.2)

    def press(self, *keys):
        """Presses and releases each key in turn, as the keyboard would (W3C key
        values: ESCAPE, TAB, SPACE below, or a character)."""
        steps = []
        for k in keys:
            steps += [{"type": "keyDown", "value": k}, {"type": "keyUp", "value": k}]
        self.call("POST", "/actions", {"actions": [{"type": "key", "id": "keyboard", "actions": steps}]})

    def click_and_press(self, css, *keys):
        """Clicks the element and presses the keys at once after it, in one action
        list: no time for the page to catch up between the click and the keys."""
        el = self.wait_for(css)
        pointer = [{"type": "pointerMove", "origin": {ELEMENT_KEY: el}, "x": 0, "y": 0},
                   {"type": "pointerDown", "button": 0}, {"type": "pointerUp", "button": 0}]
        steps = [{"type": "pause", "duration": 0} for _ in pointer]
        for k in keys:
            steps += [{"type": "keyDown", "value": k}, {"type": "keyUp", "value": k}]
        self.call("POST", "/actions", {"actions": [
            {"type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"}, "actions": pointer},
            {"type": "key", "id": "keyboard", "actions": steps}]})

    def press_shifted(self, *keys):
        """Presses each key in turn while Shift is held."""
        steps = [{"type": "keyDown", "value": SHIFT}]
        for k in keys:
            steps += [{"type": "keyDown", "value": k}, {"type": "keyUp", "value": k}]
        steps.append({"type": "keyUp", "value": SHIFT})
        self.call("POST", "/actions", {"actions": [{"type": "key", "id": "keyboard", "actions": steps}]})

    def settled(self):
        """Returns once the page has handled what came before and painted twice."""
        self.async_script("const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()));")

    def text(self, element):
        return self.call("GET", f"/element/{element}/text")

    def url(self):
        return self.call("GET", "/url")

    def screenshot(self, path, settle=True):
        """Saves the view once the page has painted and two captures agree;
        without `settle` the first capture (for a view that moves, such as a
        spinner, and soon changes)."""
        self.async_script("const done = arguments[0];"
                          "document.fonts.ready.then(() => requestAnimationFrame(() => requestAnimationFrame(done)));")
        previous = None
        deadline = time.monotonic() + (10 if settle else 0)
        while True:
            time.sleep(0.2)
            data = self.call("GET", "/screenshot")
            if data == previous or time.monotonic() > deadline:
                break
            previous = data
        with open(path, "wb") as f:
            f.write(base64.b64decode(data))


def request(method, url, body=None, timeout=ANSWER_PATIENCE):
    data = json.dumps(body).encode() if body is not None else None
    req = urllib.request.Request(url, data=data, method=method,
                                 headers={"Content-Type": "application/json; charset=utf-8"})
    try:
        with urllib.request.urlopen(req, timeout=timeout) as r:
            reply = json.loads(r.read() or b"{}")
    except urllib.error.HTTPError as e:
        reply = json.loads(e.read() or b"{}")
        value = reply.get("value", {})
        raise WebDriverError(f"{method} {url}: {value.get('error')}: {value.get('message')}") from None
    return reply.get("value")


def start_xvfb():
    """Starts Xvfb on a display it picks itself; returns (process, ":N")."""
    r, w = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", "1440x900x24", "-nolisten", "tcp"],
                            pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(w)
    with os.fdopen(r) as f:
        number = f.readline().strip()
    if not number:
        xvfb.kill()
        raise RuntimeError("Xvfb did not start")
    return xvfb, f":{number}"


def desktop_home(scratch):
    """The HOME folder the launcher runs with, inside a Launcher's scratch folder."""
    return os.path.join(scratch, "user")


class Launcher:
    """Xvfb + WebKitWebDriver + the launcher with a fresh PEBBLEHORN_HOME."""

    def __init__(self, binary, prepare_home=None, prepare_desktop=None, extra_args=(), copy_binary=False,
                 whats_new=False, env=None, window_manager=False, driver=True, keep_stderr=False):
        """extra_args follow --automation (the test routing options); env adds
        variables to the launcher's environment (and so to the games it starts);
        copy_binary runs a copy in the scratch folder (for tests that may
        replace the program's own file); whats_new keeps the What's new dialog
        that a fresh data folder opens over the pages (else it is marked seen);
        window_manager runs a window manager (openbox) on the display, for
        the moves and resizes the launcher hands to it; without `driver` the
        launcher is started as a player starts it (in the test mode, with no
        WebDriver session), its standard error kept (stderr()); `keep_stderr`
        keeps it under a WebDriver session too (the driver's own with it)."""
        self.driver = driver
        self.keep_stderr = keep_stderr
        self.whats_new = whats_new
        self.window_manager = window_manager
        self.display = None
        self.extra_env = dict(env or {})
        self.binary = os.path.abspath(binary)
        # Without routing of its own, every outside request of the launcher (the
        # update check at start, news...) goes to a closed local port: tests
        # never reach the internet.
        self.extra_args = list(extra_args) or ["--connect-to", f"::127.0.0.1:{free_port()}"]
        self.tmp = tempfile.mkdtemp(prefix="pb-e2e-")
        if copy_binary:
            folder = os.path.join(self.tmp, "app")
            os.makedirs(folder)
            resources = os.path.join(os.path.dirname(self.binary), "resources")
            if os.path.isdir(resources):
                shutil.copytree(resources, os.path.join(folder, "resources"))
            self.binary = shutil.copy2(self.binary, os.path.join(folder, os.path.basename(self.binary)))
        self.home = os.path.join(self.tmp, "home")
        os.makedirs(self.home)
        # The player's own folders are temporary too: nothing the launcher
        # looks at in a home folder (other launchers, Java kits) comes from
        # the machine running the tests.
        self.user_home = desktop_home(self.tmp)
        os.makedirs(self.user_home)
        if prepare_home:
            prepare_home(self.home)
        if prepare_desktop:  # (XDG data folder, XDG config folder, scratch folder; HOME is desktop_home(scratch))
            prepare_desktop(os.path.join(self.tmp, "xdg-data"), os.path.join(self.tmp, "xdg-config"), self.tmp)
        self.procs = []
        self.session = None

    def __enter__(self):
        display = self._start_xvfb()
        self.display = display
        if self.window_manager:
            self._start_window_manager(display)
        env = dict(os.environ, DISPLAY=display, PEBBLEHORN_HOME=self.home, NO_AT_BRIDGE="1",
                   AT_SPI_BUS_ADDRESS="unix:path=" + os.path.join(self.tmp, "no-a11y-bus"),
                   GTK_A11Y="none", HOME=self.user_home, XDG_DATA_HOME=os.path.join(self.tmp, "xdg-data"),
                   XDG_CONFIG_HOME=os.path.join(self.tmp, "xdg-config"),
                   XDG_CACHE_HOME=os.path.join(self.tmp, "xdg-cache"), XDG_STATE_HOME=os.path.join(self.tmp, "xdg-state"))
        env.update(self.extra_env)
        env.pop("WAYLAND_DISPLAY", None)
        if not self.driver:
            with open(os.path.join(self.tmp, "stderr"), "w") as err:
                self.process = subprocess.Popen([self.binary, "--automation", *self.extra_args], env=env,
                                                stdout=subprocess.DEVNULL, stderr=err)
            self.procs.append(self.process)
            return self
        base = self._start_driver(env)
        caps = {"capabilities": {"alwaysMatch": {
            "timeouts": {"script": int(SCRIPT_PATIENCE * 1000)},
            "webkitgtk:browserOptions": {"binary": self.binary, "args": ["--automation", *self.extra_args]}}}}
        created = request("POST", f"{base}/session", caps)
        self.session = Session(base, created["sessionId"])
        wait_until("the app page", lambda: self.session.script(
            "return document.readyState === 'complete' && !!window.__PEBBLEHORN__"))
        if not self.whats_new:
            self._mark_whats_new_seen()
        return self

    def _driver_stderr(self):
        if not self.keep_stderr:
            return None
        return open(os.path.join(self.tmp, "stderr"), "a")

    def _start_driver(self, env, attempts=5):
        """Starts WebKitWebDriver on a free port. Tests run side by side, so the
        port can be taken between choosing it and the driver binding it; the
        driver then ends, and another port is tried. Only a driver that is still
        running once the port answers is ours."""
        for _ in range(attempts):
            port = free_port()
            err = self._driver_stderr()
            driver = subprocess.Popen(["WebKitWebDriver", f"--port={port}", "--host=127.0.0.1"], env=env,
                                      stdout=subprocess.DEVNULL, stderr=err)
            if err:
                err.close()
            self.procs.append(driver)
            base = f"http://127.0.0.1:{port}"
            wait_until("WebKitWebDriver", lambda: driver.poll() is not None or self._ready(base))
            time.sleep(0.2)
            if driver.poll() is None:
                return base
        raise AssertionError(f"WebKitWebDriver did not start on a free port in {attempts} attempts")

    def _mark_whats_new_seen(self):
        """Stores the running version as seen and reloads, so the dialog stays shut."""
        s = self.session
        s.async_script("const done = arguments[0]; window.__pbBeforeReload = true;"
                       "window.__PEBBLEHORN__.invoke('system_info', {}).then(i => {"
                       " localStorage.setItem('pb:last-seen-version', i.version); done(); }, () => done());")
        # Reloading inside the script could unload the page before WebDriver
        # has the script's answer ("no such frame"): schedule it after.
        s.script("setTimeout(() => location.reload(), 0)")

        def reloaded():
            try:
                return s.script("return document.readyState === 'complete' && !!window.__PEBBLEHORN__"
                                " && !window.__pbBeforeReload")
            except WebDriverError:  # between documents
                return False
        wait_until("the app page after reload", reloaded)

    def __exit__(self, *exc):
        if exc[0] is not None and self.session:
            self._leave_failure_trace()
        if self.session:
            try:
                request("DELETE", f"{self.session.base}/session/{self.session.id}", timeout=10)
            except Exception:
                pass
        for p in reversed(self.procs):
            p.terminate()
            try:
                p.wait(timeout=10)
            except subprocess.TimeoutExpired:
                p.kill()
        # The launcher's WebKit processes can outlive the driver for a moment and
        # still write into the scratch folder (their shader cache): removed before
        # they end, it would come back and stay behind.
        self._end_run_processes()
        shutil.rmtree(self.tmp, ignore_errors=True)
        return False

    def stderr(self):
        """What a launcher started without `driver` wrote to its standard error so far."""
        with open(os.path.join(self.tmp, "stderr")) as f:
            return f.read()

    def run_pids(self):
        """Every process started for this harness's data folder: the launcher,
        its WebKit processes and the games it started."""
        marker = f"PEBBLEHORN_HOME={self.home}".encode()
        found = []
        for pid in filter(str.isdigit, os.listdir("/proc")):
            try:
                with open(f"/proc/{pid}/environ", "rb") as f:
                    if marker in f.read().split(b"\0"):
                        found.append(int(pid))
            except OSError:
                pass
        return found

    def _end_run_processes(self, timeout=10.0):
        deadline = time.monotonic() + timeout
        while self.run_pids() and time.monotonic() < deadline:
            time.sleep(0.1)
        for pid in self.run_pids():
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass
        deadline = time.monotonic() + 5
        while self.run_pids() and time.monotonic() < deadline:
            time.sleep(0.05)

    def _leave_failure_trace(self):
        """After a failed step: the screen as it was (in PB_E2E_FAILURES, when
        set) and the page's visible text, so a failure on a busy machine can
        be read afterwards."""
        try:
            folder = os.environ.get("PB_E2E_FAILURES")
            if folder:
                os.makedirs(folder, exist_ok=True)
                path = os.path.join(folder, f"failed-{os.getpid()}.png")
                self.session.screenshot(path, settle=False)
                print(f"# screen at the failure: {path}", file=sys.stderr)
            text = self.session.script("return document.body ? document.body.innerText.slice(0, 2000) : ''")
            print("# page text at the failure:\n" + "\n".join("#   " + l for l in text.splitlines()), file=sys.stderr)
        except Exception as e:  # the trace must never hide the failure itself
            print(f"# no trace of the failure: {e}", file=sys.stderr)

    def _start_xvfb(self):
        xvfb, display = start_xvfb()
        self.procs.append(xvfb)
        return display

    def _start_window_manager(self, display):
        env = dict(os.environ, DISPLAY=display, HOME=self.user_home,
                   XDG_CONFIG_HOME=os.path.join(self.tmp, "xdg-config"))
        wm = subprocess.Popen(["openbox", "--sm-disable"], env=env, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)
        self.procs.append(wm)

        def managing():
            if wm.poll() is not None:
                raise AssertionError(f"openbox ended at start ({wm.returncode})")
            root = subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=env, capture_output=True,
                                  text=True).stdout
            return "window id #" in root
        wait_until("the window manager", managing)

    def x11(self, *args):
        """Runs xdotool on the launcher's display; returns its output."""
        p = subprocess.run(["xdotool", *map(str, args)], env=dict(os.environ, DISPLAY=self.display),
                           capture_output=True, text=True, timeout=PATIENCE)
        if p.returncode != 0 and args[0] != "search":
            raise AssertionError(f"xdotool {' '.join(map(str, args))}: {p.stderr.strip()}")
        return p.stdout

    def launcher_pids(self):
        """The launcher processes running with this harness's data folder."""
        found = []
        for pid in self.run_pids():
            try:
                if os.path.realpath(f"/proc/{pid}/exe") == self.binary:
                    found.append(pid)
            except OSError:
                pass
        return found

    @staticmethod
    def _ready(base):
        try:
            request("GET", f"{base}/status", timeout=2)
            return True
        except Exception:
            return False
