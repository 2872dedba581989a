"""End-to-end cases of the play pages: home, instances, instance page and its
settings tab, the new-instance dialog, and Play. The launcher reaches only the
local stand-ins of fakes.py."""
import contextlib
import json
import os
import tempfile
import threading
import zipfile

from fakes import FakeServer, fabric_loaders, version_manifest
from game_server import GameServer
from webdriver import ENTER, ESCAPE, PATIENCE, TAB, Launcher, wait_until

SKIP = 77
RELEASES = [("26w02a", "snapshot"), ("26.3", "release"), ("1.21.11", "release"), ("1.21.10", "release")]
FABRIC_BUILDS = ["0.17.3", "0.17.2"]


def check(cond, what, timeout=PATIENCE):
    """A callable condition reads the page, which may still be catching up with
    the last action on a busy machine: it is asked again until it holds."""
    if callable(cond):
        try:
            wait_until(what, cond, timeout)
        except AssertionError as e:
            raise AssertionError(f"{what}: {e}") from None
    elif not cond:
        raise AssertionError(what)
    print(f"ok - {what}")


def require_command(s, cmd, args=None):
    """A native command without a body fails the case: it is never a skip."""
    err = str(s.invoke(cmd, args or {}).get("err", ""))
    check("is not available yet" not in err, f"{cmd} has a body in the command table ({err})")


def require_news(s):
    require_command(s, "minecraft_news")
    require_command(s, "pebblehorn_announcements")


def serve_game_lists(fake, news=True):
    fake.json("/mc/game/version_manifest_v2.json", version_manifest(RELEASES))
    for game in ("26.3", "1.21.11"):
        fake.json(f"/v2/versions/loader/{game}", fabric_loaders(FABRIC_BUILDS))
    fake.json("/v2/versions/loader/1.21.10", [])
    if news:
        fake.json("/v2/javaPatchNotes.json", {"version": 1, "entries": [
            {"id": f"n{i}", "title": title, "version": version, "type": kind, "date": "2026-01-05T10:00:00Z",
             "contentPath": f"/{version}.json", "shortText": "Patch notes", "body": "<p>notes</p>"}
            for i, (title, version, kind) in enumerate([
                ("Minecraft 26.3", "26.3", "release"), ("Minecraft Snapshot 26w02a", "26w02a", "snapshot"),
                ("Minecraft 26.2", "26.2", "release"), ("Minecraft 26.1.2", "26.1.2", "release"),
                ("Minecraft 26.1.1", "26.1.1", "release")])]})
        fake.json("/v1/announcements", {"announcements": [
            {"id": "a1", "title": "Welcome to Pebblehorn",
             "body": "Thanks for trying the launcher. Tell us what you think on the support page."}]})


# ---- page helpers ---------------------------------------------------------------

def start(s):
    s.wait_for('[data-testid="app-shell"]')
    record_toasts(s)


def reload(s):
    # The reload is scheduled after the script answers: a reload inside the
    # script can unload the page before WebDriver has its reply. The marker
    # tells the old page from the new one.
    s.script("window.__beforeReload = true; setTimeout(() => location.reload(), 0)")

    def reloaded():
        try:
            return s.script("return !window.__beforeReload && document.readyState === 'complete'"
                            " && !!document.querySelector('[data-testid=app-shell]')")
        except Exception:  # the page is between documents
            return False
    wait_until("the reloaded page", reloaded)
    record_toasts(s)


def add_offline_account(s, name="Steve"):
    got = s.invoke("add_offline_account", {"username": name})
    check("ok" in got, f"an offline account {name} is added ({got})")


def go(s, page):
    s.click(f'[data-testid="nav-{page}"]')


def set_theme(s, theme):
    go(s, "settings")
    s.click(f'[data-testid="settings-theme-{theme}"]')
    wait_until(f"the {theme} theme", lambda: s.script("return document.documentElement.dataset.theme") == theme)


def text_of(s, css):
    return s.script("const e = document.querySelector(arguments[0]); return e ? e.textContent : null", css)


def texts(s, css):
    return s.script("return Array.from(document.querySelectorAll(arguments[0])).map(e => e.textContent)", css)


def set_value(s, css, value):
    """Sets a field's value the way typing would, so the page sees the change."""
    s.script("""
        const [css, value] = arguments;
        const el = document.querySelector(css);
        const proto = el instanceof HTMLSelectElement ? HTMLSelectElement.prototype
            : el instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
        Object.getOwnPropertyDescriptor(proto, 'value').set.call(el, value);
        el.dispatchEvent(new Event(el instanceof HTMLSelectElement ? 'change' : 'input', {bubbles: true}));""", css, value)


def read_instance(home, inst_id):
    with open(os.path.join(home, "instances", inst_id, "instance.json"), encoding="utf-8") as f:
        return json.load(f)


def shoot(s, artifacts, name, bottom=False, settle=True):
    """Screenshots of the current view in both themes, dark first; with `bottom`
    also of the page scrolled to its end; without `settle` each is taken at
    once (a view that moves and soon changes)."""
    for theme in ("dark", "light"):
        s.script("document.documentElement.dataset.theme = arguments[0]", theme)
        s.screenshot(os.path.join(artifacts, f"{name}-{theme}.png"), settle=settle)
        if bottom:
            s.script("const p = document.querySelector('.page'); p.scrollTop = p.scrollHeight")
            s.screenshot(os.path.join(artifacts, f"{name}-end-{theme}.png"))
            s.script("document.querySelector('.page').scrollTop = 0")
    s.script("document.documentElement.dataset.theme = 'dark'")


def toasts(s):
    return texts(s, '[data-testid="toast"] .dock-text, [data-testid="toast-error"] .dock-text')


# A toast lives for a few seconds; on a loaded machine a poll can miss it. The
# recorder keeps the text of every toast card that appears from the moment it
# is installed (at start and after each reload); record_toasts empties it.
RECORD_TOASTS = """
window.__toasts = [];
if (!window.__toastWatch) {
  const grab = (n) => {
    if (!(n instanceof Element)) return;
    (n.matches('.toast') ? [n] : Array.from(n.querySelectorAll('.toast'))).forEach((card) => {
      const text = card.querySelector('.dock-text');
      if (text) window.__toasts.push(text.textContent);
    });
  };
  window.__toastWatch = new MutationObserver((changes) => changes.forEach((c) => c.addedNodes.forEach(grab)));
  window.__toastWatch.observe(document.body, {childList: true, subtree: true});
}"""


def record_toasts(s):
    s.script(RECORD_TOASTS)


def recorded_toasts(s):
    return s.script("return window.__toasts || []")


def wait_recorded(s, text, timeout=PATIENCE):
    """Waits for a toast that reads `text` exactly."""
    return wait_until(f"the toast {text!r}", lambda: text in recorded_toasts(s), timeout=timeout)


# Takes the first recorded toast that holds the text out of the record, so one
# toast answers one wait.
TAKE_RECORDED = """
const i = (window.__toasts || []).findIndex((t) => t.includes(arguments[0]));
return i >= 0 && window.__toasts.splice(i, 1).length === 1;"""


def wait_toast(s, text, timeout=PATIENCE):
    """Waits for a toast that holds `text`: one shown now, or one recorded since the last wait for it."""
    return wait_until(f"the toast {text!r}", lambda: s.script(TAKE_RECORDED, text) or any(text in t for t in toasts(s)),
                      timeout=timeout)


# ---- the task dock and what it may cover ------------------------------------------

FAILED_TASK = {"id": "e2e-failed", "title": "Installing Fabric 1.21.11", "stage": "Failed", "done": 0, "total": 0,
               "finished": True, "error": "GET https://meta.fabricmc.net/v2/versions/loader/1.21.11 failed: 404 Not Found"}
# Sends a task's progress and answers once its card has come and gone.
SHOW_AND_OUTLIVE = """
const [task, done] = arguments;
const shown = () => Array.from(document.querySelectorAll('[data-testid=task] .dock-title')).some((t) => t.textContent === task.title);
let seen = false;
const look = () => {
  if (shown()) seen = true;
  else if (seen) return done(true);
  setTimeout(look, 20);
};
window.__PEBBLEHORN__.__emit('pb:progress', task);
look();"""
FINISHED_TASK = {"id": "e2e-done", "title": "Installing Minecraft 1.21.11", "stage": "Done", "done": 1, "total": 1,
                 "finished": True, "error": None}


def show_failed_task(s):
    """A failed task card in the dock, as a failed install leaves it."""
    s.script("window.__PEBBLEHORN__.__emit('pb:progress', arguments[0])", FAILED_TASK)
    s.wait_for('[data-testid="task"]')


def dismiss_failed_task(s):
    s.click('[data-testid="task"] [aria-label="Dismiss"]')
    wait_until("the failed card gone", lambda: not s.find('[data-testid="task"]'))
    # The pages give the dock's room back a frame later (a resize observer),
    # and a page scrolled to its end moves then: a click before that can land
    # on the control that was just above the one it aimed at.
    wait_until("the dock's room given back", lambda: s.script(
        "return getComputedStyle(document.documentElement).getPropertyValue('--dock-room').trim()") in ("", "0px"))


# Scrolls the control's page (or dialog body) to its end, the furthest a player
# can bring it up, and tells whether the dock still covers it there.
DOCK_OVERLAP = """
const els = document.querySelectorAll(arguments[0]);
const el = els[els.length - 1];
const dock = document.querySelector('.dock');
if (!el || !dock || !dock.children.length) return null;
const box = el.closest('.page, .modal-body');
if (box) box.scrollTop = box.scrollHeight;
const r = el.getBoundingClientRect(), d = dock.getBoundingClientRect();
const apart = r.right <= d.left || r.left >= d.right || r.bottom <= d.top || r.top >= d.bottom;
return apart ? 'clear' : `covered: control ${Math.round(r.top)}..${Math.round(r.bottom)}, dock from ${Math.round(d.top)}`;"""


def check_clear_of_dock(s, controls):
    """Each control (label: css, the last match) can be scrolled clear of a dock holding a card."""
    for label, css in controls.items():
        check(lambda: s.script(DOCK_OVERLAP, css) == "clear",
              f"{label} scrolls clear of the task dock ({s.script(DOCK_OVERLAP, css)})")


# ---- the new-instance dialog, the instance page and the instances page ----------

def create_instance(s, edition, version=None, name=None):
    s.click('[data-testid="instances-new"]')
    # Clicked on the element, not at a point: the dialog may still be moving
    # into place, and a point taken then can land beside the tab.
    tab = f'[data-testid="new-instance-edition-{edition}"]'
    s.wait_for(tab)
    s.script(f"document.querySelector('{tab}').click()")
    wait_until(f"the {edition} edition chosen", lambda: s.script(
        f"return document.querySelector('{tab}').getAttribute('aria-selected') === 'true'"))
    wait_until("the version list", lambda: s.script(
        "const v = document.querySelector('[data-testid=new-instance-version]'); return v && !v.disabled && v.options.length > 0"))
    if version:
        set_value(s, '[data-testid="new-instance-version"]', version)
    if name:
        set_value(s, '[data-testid="new-instance-name"]', name)
    wait_until("Create enabled", lambda: s.script(
        "return !document.querySelector('[data-testid=new-instance-create]').disabled"))
    chosen = s.script("return document.querySelector('[data-testid=new-instance-name]').value").strip()
    # Clicked on the element, not at a point: the dialog re-centres when its loader
    # row changes height, and a point taken just before that lands on the backdrop,
    # which closes the dialog.
    s.script("document.querySelector('[data-testid=new-instance-create]').click()")
    s.wait_for('[data-testid="instance-page"]')
    settle_tasks(s)
    # The page of an instance shown before may still be up for a moment: wait for the new one.
    shown = lambda: s.script("const n = document.querySelector('[data-testid=inst-name]'); return n && n.textContent")
    wait_until(f"the page of {chosen!r}", lambda: shown() == chosen)
    return shown()


def settle_tasks(s, timeout=PATIENCE):
    """A new instance starts its install, which the stand-in cannot complete (it
    serves the version lists, not the game files): wait for each task to end and
    dismiss its card, so the dock covers nothing the walk clicks next."""
    wait_until("the tasks to end", lambda: s.script(
        "return [...document.querySelectorAll('[data-testid=task]')]"
        ".every(c => c.querySelector('[aria-label=Dismiss]'))"), timeout=timeout)
    s.script("document.querySelectorAll('[data-testid=task] [aria-label=Dismiss]').forEach(b => b.click())")
    wait_until("the task cards to go", lambda: s.script(
        "return document.querySelectorAll('[data-testid=task]').length === 0"))


def instance_ids(s):
    return [i["id"] for i in s.invoke("list_instances")["ok"]]


def check_new_instance_dialog(s, artifacts):
    go(s, "instances")
    s.wait_for('[data-testid="instances-page"]')
    check(lambda: text_of(s, ".empty-state h3") == "No instances yet", "the instances page shows its empty state")
    shoot(s, artifacts, "instances-empty")
    s.click('[data-testid="instances-new"]')
    wait_until("the client versions", lambda: s.script(
        "return document.querySelector('[data-testid=new-instance-version]').options.length > 0"))
    check(lambda: s.script("return document.querySelector('[data-testid=new-instance-name]').value") == "Pebblehorn 26.3",
          "the dialog opens on the client edition with its newest version")
    check(lambda: s.script("return !!document.activeElement.closest('[role=dialog][aria-labelledby]')"),
          "the New instance dialog takes the focus")
    shoot(s, artifacts, "new-instance-dialog")
    s.click('[data-testid="new-instance-edition-vanilla"]')
    wait_until("the release list from the fake manifest", lambda: texts(s, '[data-testid="new-instance-version"] option')
               == ["26.3", "1.21.11", "1.21.10"])
    check(True, "Vanilla lists the fake manifest's releases, newest first")
    s.click('[data-testid="new-instance-snapshots"]')
    wait_until("snapshots", lambda: "26w02a (snapshot)" in texts(s, '[data-testid="new-instance-version"] option'))
    check(True, "the snapshot switch adds the snapshot")
    s.click('[data-testid="new-instance-edition-fabric"]')
    wait_until("the Fabric builds of the fake meta", lambda: texts(s, '[data-testid="new-instance-build"] option') == FABRIC_BUILDS)
    check(True, "Fabric lists the fake meta's builds")
    set_value(s, '[data-testid="new-instance-version"]', "1.21.10")
    wait_until("the no-build warning", lambda: text_of(s, '[data-testid="new-instance-no-build"]')
               == "Fabric has no build for Minecraft 1.21.10 yet.")
    check(lambda: s.script("return document.querySelector('[data-testid=new-instance-create]').disabled"),
          "a version without Fabric builds disables Create")
    shoot(s, artifacts, "new-instance-fabric")
    s.click('.modal [aria-label="Close"]')


# The size the settings tab is checked at, besides the window's own.
WINDOW_SIZES = [(960, 620), (1920, 1080)]

# The widths of the tab's two cards and how the long Java path shows in the detected list.
JAVA_LAYOUT = """
const cards = Array.from(document.querySelectorAll('[data-testid=inst-settings] > .grid2 > .card'));
const path = Array.from(document.querySelectorAll('.java-path')).find(p => p.title === arguments[0]);
if (cards.length !== 2 || !path) return null;
const outer = cards[1].getBoundingClientRect(), r = path.getBoundingClientRect();
return {widths: cards.map(c => Math.round(c.getBoundingClientRect().width)), cut: path.scrollWidth > path.clientWidth,
        inside: r.right <= outer.right, text: path.textContent};"""


def check_java_path_layout(s, artifacts, java_home):
    """After Detect, a long Java path is cut inside its card and both cards keep equal columns."""
    java = os.path.join(java_home, "bin", "java")
    s.script("document.querySelector('.page').scrollTop = 0")
    s.click('[data-testid="inst-set-detect"]')
    s.wait_for('[data-testid="inst-set-java-list"]')
    wait_until("the long Java path listed", lambda: s.script(JAVA_LAYOUT, java))
    original = s.call("GET", "/window/rect")
    try:
        for width, height in [(original["width"], original["height"]), *WINDOW_SIZES]:
            got = s.call("POST", "/window/rect", {"width": width, "height": height})
            size = f"{got['width']}x{got['height']}"

            def settled():
                layout = s.script(JAVA_LAYOUT, java)
                return layout if layout and abs(layout["widths"][0] - layout["widths"][1]) <= 1 else None
            layout = wait_until(f"equal cards at {size}", settled)
            check(layout["cut"] and layout["inside"] and layout["text"] == java,
                  f"at {size} the long Java path is cut inside its card, whole in its tooltip, and both cards are "
                  f"{layout['widths'][0]} px wide")
            if (width, height) in WINDOW_SIZES:
                s.script("document.querySelector('[data-testid=inst-set-java-list]').scrollIntoView({block: 'center'})")
                shoot(s, artifacts, f"instance-settings-java-{size}")
    finally:
        s.call("POST", "/window/rect", {"width": original["width"], "height": original["height"]})


def check_instance_settings(s, artifacts, home, inst_id, java_home):
    s.click('[data-testid="inst-tab-settings"]')
    s.wait_for('[data-testid="inst-settings"]')
    set_value(s, '[data-testid="inst-set-memory"]', "3072")
    set_value(s, '[data-testid="inst-set-java"]', "/usr/lib/jvm/java-21/bin/java")
    set_value(s, '[data-testid="inst-set-jvm"]', "-XX:+UseZGC -XX:+ZGenerational")
    set_value(s, '[data-testid="inst-set-width"]', "1280")
    set_value(s, '[data-testid="inst-set-height"]', "720")
    s.click('[data-testid="inst-set-brindle"]')
    s.click('[data-testid="inst-set-ui-pack"]')
    shoot(s, artifacts, "instance-settings", bottom=True)
    check_java_path_layout(s, artifacts, java_home)
    # A failed install's card stays until dismissed, and the tab's buttons can still be reached.
    show_failed_task(s)
    # A task that ends well beside it: its card goes after its short life, the failed one stays.
    s.async_script(SHOW_AND_OUTLIVE, FINISHED_TASK)
    check(len(s.find('[data-testid="task"]')) == 1, "a failed task card stays until it is dismissed")
    check_clear_of_dock(s, {"Save changes": '[data-testid="inst-set-save"]', "Discard": '[data-testid="inst-set-discard"]',
                            "FPS Boost Apply": '[data-testid="inst-set-fps"]'})
    shoot(s, artifacts, "instance-settings-dock", bottom=True)
    dismiss_failed_task(s)
    s.click('[data-testid="inst-set-save"]')
    wait_toast(s, "Instance saved")
    stored = read_instance(home, inst_id)
    check((stored["memoryMb"], stored["javaPath"], stored["jvmArgs"], stored["width"], stored["height"],
           stored["brindlePack"], stored["uiPack"]) ==
          (3072, "/usr/lib/jvm/java-21/bin/java", "-XX:+UseZGC -XX:+ZGenerational", 1280, 720, True, True),
          f"the saved settings are in instance.json ({stored['memoryMb']}, {stored['javaPath']}, {stored['width']}x{stored['height']})")
    s.click('[data-testid="inst-set-fps"]')
    wait_until("the FPS Boost toast", lambda: any(t.startswith(("FPS Boost applied", "Already optimised")) for t in toasts(s)))
    options = os.path.join(home, "instances", inst_id, ".minecraft", "options.txt")
    check(os.path.exists(options) and "enableVsync:false" in open(options).read(),
          "FPS Boost writes the instance's options.txt")


# Each text typed key by key into a window size field, and the message the field
# then gives (None: the size is taken and saved).
AT_LEAST_WIDTH = "Window width must be a whole number of at least 320."
AT_LEAST_HEIGHT = "Window height must be a whole number of at least 240."
SIZE_TYPING = [
    ("width", "1.920", AT_LEAST_WIDTH), ("width", "1280.5", AT_LEAST_WIDTH), ("width", "1.5", AT_LEAST_WIDTH),
    ("width", "-5", AT_LEAST_WIDTH), ("width", "200", AT_LEAST_WIDTH), ("width", "1920", None),
    ("height", "200", AT_LEAST_HEIGHT), ("height", "1080", None),
]

SIZE_FIELD = """
const field = document.querySelector(`[data-testid=inst-set-${arguments[0]}]`);
const error = document.querySelector(`[data-testid=inst-set-${arguments[0]}-error]`);
return {value: field.value, error: error && error.textContent, invalid: field.getAttribute('aria-invalid'),
        focused: document.activeElement === field};"""


def type_keys(s, key, text):
    """Types `text` into a size field one key at a time; returns what the field shows after each key."""
    css = f'[data-testid="inst-set-{key}"]'
    s.click(css)
    set_value(s, css, "")
    shown = []
    for ch in text:
        s.press(ch)
        s.settled()
        shown.append(s.script(SIZE_FIELD, key)["value"])
    return shown


def check_size_fields(s, artifacts, home, inst_id):
    """What is typed into the window size fields stays as typed; what is not a whole number
    from the smallest size up is refused at the field and nothing is saved."""
    s.click('[data-testid="inst-tab-settings"]')
    s.wait_for('[data-testid="inst-settings"]')
    record_toasts(s)
    for key, text, message in SIZE_TYPING:
        before = read_instance(home, inst_id)
        shown = type_keys(s, key, text)
        check(shown == [text[:i + 1] for i in range(len(text))], f"typing {text!r} into the {key} shows {shown}")
        s.click('[data-testid="inst-set-save"]')
        if message:
            state = wait_until(f"the {key} field's message", lambda: (lambda st: st if st["error"] else None)(s.script(SIZE_FIELD, key)))
            check(state == {"value": text, "error": message, "invalid": "true", "focused": True},
                  f"Save refuses {text!r} at the field, which keeps the text and the focus ({state})")
            if text == "1.920":
                shoot(s, artifacts, "instance-settings-size-refused")
            s.settled()
            check(recorded_toasts(s) == [], f"no toast for {text!r} ({recorded_toasts(s)})")
            stored = read_instance(home, inst_id)
            check(stored == before, f"nothing is saved for {text!r} (width {stored.get('width')}, height {stored.get('height')})")
        else:
            wait_recorded(s, "Instance saved")
            record_toasts(s)
            stored = read_instance(home, inst_id)[key]
            listed = next(i for i in s.invoke("list_instances")["ok"] if i["id"] == inst_id)[key]
            state = s.script(SIZE_FIELD, key)
            check((state["value"], state["error"], stored, listed) == (text, None, int(text), int(text)),
                  f"{text!r} is shown, stored in instance.json and listed as {stored}")
    check(s.script("return document.querySelector('[data-testid=inst-set-save]').getAttribute('aria-disabled')") == "true",
          "after the last save shown and stored values agree: nothing is left to save")
    shoot(s, artifacts, "instance-settings-sizes")
    check_save_keeps_focus(s, artifacts, home, inst_id)


FOCUSED = "return document.activeElement && document.activeElement.dataset.testid || null"


def check_save_keeps_focus(s, artifacts, home, inst_id):
    """From the keyboard: a size typed, Tab on to Save changes, Enter. The focus stays on the
    button, now with nothing to save, and Shift+Tab reaches the form's previous control."""
    type_keys(s, "height", "900")
    for _ in range(40):
        if s.script(FOCUSED) == "inst-set-save":
            break
        s.press(TAB)
    check(s.script(FOCUSED) == "inst-set-save", "Tab reaches Save changes")
    s.press(ENTER)
    wait_until("the height saved", lambda: read_instance(home, inst_id)["height"] == 900)
    s.settled()
    state = s.script("const b = document.querySelector('[data-testid=inst-set-save]');"
                     "return {focused: document.activeElement === b, unavailable: b.getAttribute('aria-disabled')};")
    check(state == {"focused": True, "unavailable": "true"}, f"after the save the focus stays on Save changes ({state})")
    shoot(s, artifacts, "instance-settings-saved-focus", bottom=True)
    record_toasts(s)
    s.press(ENTER)
    s.settled()
    check(recorded_toasts(s) == [], f"Enter on Save with nothing to save does nothing ({recorded_toasts(s)})")
    s.press_shifted(TAB)
    check(s.script(FOCUSED) == "inst-set-discard", f"Shift+Tab goes on to Discard ({s.script(FOCUSED)})")


# The dialog's and its backdrop's animations, as drawn now.
DIALOG_MOTION = """
const modal = document.querySelector('.modal'), backdrop = document.querySelector('.modal-backdrop');
if (!modal || !backdrop) return null;
const names = ['modal-in', 'fade-in'];
return {modal: getComputedStyle(modal).animationName, backdrop: getComputedStyle(backdrop).animationName,
        running: document.getAnimations().map(a => a.animationName).filter(n => names.includes(n))};"""


def check_dialog_motion(s, reduce):
    """Opens the Duplicate dialog and tells how it moves in, then closes it."""
    s.click('[data-testid="inst-duplicate"]')
    motion = wait_until("the dialog", lambda: s.script(DIALOG_MOTION))
    s.press(ESCAPE)
    wait_until("the dialog closed", lambda: not s.find(".modal-backdrop"))
    if reduce:
        check(motion == {"modal": "none", "backdrop": "none", "running": []},
              f"with Reduce motion on, a dialog appears without moving ({motion})")
    else:
        check((motion["modal"], motion["backdrop"]) == ("modal-in", "fade-in"),
              f"with Reduce motion off, a dialog moves in ({motion})")


def set_reduce_motion(s, on):
    go(s, "settings")
    toggle = '[data-testid="settings-reduce-motion"]'
    s.wait_for(toggle)
    if (s.script(f"return document.querySelector('{toggle}').getAttribute('aria-checked')") == "true") != on:
        s.click(toggle)
    wait_until("the motion setting", lambda: s.script("return document.documentElement.dataset.motion") == ("reduce" if on else "full"))


def case_instance_settings(binary, artifacts):
    """The instance's window size fields typed into key by key, and its dialogs under Reduce motion."""
    with launcher_on_fakes(binary) as app:
        if app is None:
            return SKIP
        s = app.session
        go(s, "instances")
        create_instance(s, "vanilla", "1.21.11", "Sizes")
        inst_id = s.invoke("list_instances")["ok"][0]["id"]
        check_size_fields(s, artifacts, app.home, inst_id)
        for reduce in (False, True):
            set_reduce_motion(s, reduce)
            go(s, "instances")
            if not s.find('[data-testid="instance-page"]'):
                s.click('[data-testid="instance-card"]')
            s.wait_for('[data-testid="inst-duplicate"]')
            check_dialog_motion(s, reduce)


def check_duplicate_repair_delete(s, artifacts, home, inst_id):
    s.click('[data-testid="inst-tab-content"]')
    before = set(instance_ids(s))
    s.click('[data-testid="inst-duplicate"]')
    set_value(s, '[data-testid="duplicate-name"]', "Fabric copy")
    s.click('[data-testid="duplicate-ok"]')
    wait_toast(s, "Created Fabric copy")
    copy = wait_until("the copy listed", lambda: set(instance_ids(s)) - before)
    check(read_instance(home, next(iter(copy)))["name"] == "Fabric copy", "Duplicate makes a copy with the new name")
    require_command(s, "repair_instance", {"id": "none"})
    # The stand-in serves no game files, so the repair ends with the
    # stand-in's refusal; the native install tests repair real layouts.
    s.click('[data-testid="inst-repair"]')
    wait_until("the repair task", lambda: "Repairing Fabric 1.21.11" in " ".join(texts(s, '[data-testid="task"]')))
    settle_tasks(s, timeout=2 * PATIENCE)
    check(True, "Repair runs its task for the instance")
    s.click('[data-testid="inst-delete"]')
    s.wait_for('.modal .confirm-text')
    asked = text_of(s, '.modal .confirm-text')
    check("Fabric 1.21.11" in asked, f"Delete asks first, naming the instance ({asked!r})")
    shoot(s, artifacts, "delete-confirm")
    s.click('[data-testid="confirm-cancel"]')
    check(inst_id in instance_ids(s), "Cancel keeps the instance")
    s.click('[data-testid="inst-delete"]')
    s.click('[data-testid="confirm-ok"]')
    s.wait_for('[data-testid="instances-page"]')
    wait_toast(s, "Deleted Fabric 1.21.11")
    wait_until("the instance gone", lambda: inst_id not in instance_ids(s))
    check(not os.path.exists(os.path.join(home, "instances", inst_id)), "the instance folder is gone")


def check_instances_list(s, artifacts):
    go(s, "instances")
    names = wait_until("three cards", lambda: (lambda n: n if len(n) == 3 else None)(texts(s, ".inst-card-name")))
    listed = [i["name"] for i in s.invoke("list_instances")["ok"]]
    check(names == listed, f"the cards follow the native order, newest first ({names})")
    set_value(s, '[data-testid="instances-filter"]', "COPY")
    wait_until("the filtered cards", lambda: set_value(s, '[data-testid="instances-filter"]', "COPY")
               or texts(s, ".inst-card-name") == ["Fabric copy"])
    check(True, "the filter ignores case")
    set_value(s, '[data-testid="instances-filter"]', "  fabric COPY ")
    wait_until("the filtered cards", lambda: texts(s, ".inst-card-name") == ["Fabric copy"])
    check(True, "the filter ignores the spaces around a pasted name")
    set_value(s, '[data-testid="instances-filter"]', "no such instance")
    wait_until("an empty grid", lambda: texts(s, ".inst-card-name") == [])
    check(text_of(s, ".empty-state") is None, "a filter without match shows an empty grid, not the empty state")
    set_value(s, '[data-testid="instances-filter"]', "")
    wait_until("all cards again", lambda: len(texts(s, ".inst-card-name")) == 3)
    shoot(s, artifacts, "instances")


def check_home(s, artifacts):
    go(s, "home")
    s.wait_for('[data-testid="home-page"]')
    require_news(s)
    wait_until("the news", lambda: len(texts(s, '[data-testid="news-item"] .news-title')) == 4)
    wait_until("the announcement", lambda: texts(s, '[data-testid="announcement"] .news-title') == ["Welcome to Pebblehorn"])
    print("ok - the news and the announcement are shown")
    check(lambda: len(texts(s, '[data-testid="recent-card"]')) == 3, "the recent instances are shown")
    check(lambda: text_of(s, '[data-testid="home-greeting"]') == "Welcome back, Steve! Pick a version below and press PLAY.",
          "the greeting names the player")
    selected = s.script("return document.querySelector('[data-testid=playbar-instance]').selectedOptions[0].textContent")
    chosen = text_of(s, ".recent.chosen .recent-name")
    check(chosen == selected, f"the selected instance ({selected}) is outlined on the home page")
    shoot(s, artifacts, "home", bottom=True)


@contextlib.contextmanager
def launcher_on_fakes(binary, news=True, player=None, prepare_desktop=None, game=None, env=None, routes=None,
                      **options):
    """The launcher routed to the local stand-ins, with an offline account for
    `player` when given; with `game` (a game_server.GameServer) the game hosts
    go to it; `env` adds to its environment; `routes(fake)` adds routes before
    the launcher starts; `options` go to the Launcher. Yields None for the
    placeholder page."""
    with tempfile.TemporaryDirectory() as tmp:
        fake = FakeServer(tmp)
        serve_game_lists(fake, news)
        if routes:
            routes(fake)
        routing = game.launcher_args(fake, tmp) if game else fake.launcher_args()
        try:
            with Launcher(binary, extra_args=routing, prepare_desktop=prepare_desktop, env=env, **options) as app:
                app.fake = fake  # cases add their own routes
                if app.session.script("return !!document.querySelector('meta[name=pebblehorn-placeholder]')"):
                    yield None
                else:
                    start(app.session)
                    if player:
                        add_offline_account(app.session, player)
                        reload(app.session)
                    yield app
        finally:
            fake.close()


def long_java_home(tmp):
    """A Java installation under a long folder name, as a vendor's installer names it."""
    home = os.path.join(tmp, "Eclipse Adoptium", "jdk-21.0.5.11-hotspot-x86_64-linux-with-a-really-long-vendor-folder-name")
    os.makedirs(os.path.join(home, "bin"))
    java = os.path.join(home, "bin", "java")
    with open(java, "w") as f:
        f.write('#!/bin/sh\necho \'openjdk version "21.0.5" 2024-10-15 LTS\' >&2\n')
    os.chmod(java, 0o755)
    return home


def case_pages(binary, artifacts):
    with tempfile.TemporaryDirectory() as tmp:
        java_home = long_java_home(tmp)
        return walk_pages(binary, artifacts, java_home)


def walk_pages(binary, artifacts, java_home):
    with launcher_on_fakes(binary, player="Steve", env={"JAVA_HOME": java_home}) as app:
        if app is None:
            return SKIP
        s = app.session
        check_home_empty(s, artifacts)
        check_new_instance_dialog(s, artifacts)
        name = create_instance(s, "vanilla", "1.21.11", "Vanilla 1.21.11")
        check(name == "Vanilla 1.21.11", "a Vanilla instance is created and its page opens")
        go(s, "instances")
        name = create_instance(s, "fabric", "1.21.11")
        check(name == "Fabric 1.21.11", "a Fabric instance is created with the version's name")
        inst_id = wait_until("its id", lambda: next((i["id"] for i in s.invoke("list_instances")["ok"]
                                                     if i["name"] == "Fabric 1.21.11"), None))
        stored = read_instance(app.home, inst_id)
        check((stored["loader"], stored["loaderVersion"]) == ("fabric", "0.17.3"),
              "the Fabric instance has the fake meta's first build")
        shoot(s, artifacts, "instance-page")
        check_instance_settings(s, artifacts, app.home, inst_id, java_home)
        check_duplicate_repair_delete(s, artifacts, app.home, inst_id)
        create_instance(s, "vanilla", "26.3", "Zeta")
        check_instances_list(s, artifacts)
        check_home(s, artifacts)


def check_home_empty(s, artifacts):
    s.wait_for('[data-testid="home-page"]')
    check(lambda: text_of(s, '[data-testid="home-first-play"]') is not None, "without instances the home page explains first Play")
    check(lambda: texts(s, ".figure-value") == ["Latest", "Pebblehorn", "-", "4 GB"], "the figures read their defaults")
    check(lambda: text_of(s, '[data-testid="playbar-status"]') == "Press Play to set up Pebblehorn", "the play bar invites to Play")
    require_news(s)
    wait_until("the news", lambda: len(texts(s, '[data-testid="news-item"]')) == 4)
    print("ok - the home page shows four news entries from the fake host")
    shoot(s, artifacts, "home-empty", bottom=True)


def running_animations(s):
    """The page's animations and transitions that are running now."""
    return s.script("return document.getAnimations().filter(a => a.playState === 'running')"
                    ".map(a => a.animationName || a.transitionProperty || 'animation')")


def case_home_offline(binary, artifacts):
    """The news request waits without an answer and then fails, and the
    announcements fail: placeholders that come to rest, then the offline card."""
    answer = threading.Event()

    def held_news(request):
        answer.wait(600)
        request.send_response(404)
        request.send_header("Content-Length", "0")
        request.end_headers()

    with launcher_on_fakes(binary, news=False,
                           routes=lambda fake: fake.routes.update({"GET /v2/javaPatchNotes.json": held_news})) as app:
        if app is None:
            return SKIP
        s = app.session
        s.wait_for('[data-testid="home-page"]')
        placeholders = lambda: len(texts(s, ".news-placeholder"))  # noqa: E731
        wait_until("the news placeholders", lambda: placeholders() == 3)
        wait_until("the placeholders to come to rest", lambda: running_animations(s) == [])
        check(lambda: placeholders() == 3, "while the news request waits its placeholders stay, at rest")
        answer.set()
        wait_until("the offline card", lambda: text_of(s, '[data-testid="news-offline"]'))
        check(lambda: text_of(s, '[data-testid="news-offline"]') == "News is unavailable while offline.",
              "failed news and announcements show the offline card")
        wait_until("a still page", lambda: running_animations(s) == [])
        check(True, "the settled home page runs no animation")
        check(lambda: text_of(s, '[data-testid="home-greeting"]') == "Welcome! Pick a version below and press PLAY.",
              "without an account the greeting is plain")
        shoot(s, artifacts, "home-offline")
        s.click('[data-testid="playbar-play"]')
        wait_toast(s, "Add an account first")
        check(True, "Play without an account asks for one")


LOG_BURST = """
const [id, count, perTick, done] = arguments;
let sent = 0;
const words = ['[Render thread/INFO]: Loaded', '[Worker-Main-1/WARN]: Slow chunk', '[Server thread/ERROR]: Failed'];
const timer = setInterval(() => {
  for (let i = 0; i < perTick && sent < count; i++, sent++)
    window.__PEBBLEHORN__.__emit('pb:game-log', {instance: id, line: words[sent % 3] + ' line ' + sent, stream: 'out'});
  if (sent >= count) { clearInterval(timer); done(sent); }
}, 10);"""


def log_state(s):
    return s.script("""
        const box = document.querySelector('[data-testid=log-box]');
        return {lines: box.querySelectorAll('.log-line').length, last: box.lastElementChild && box.lastElementChild.textContent,
                atEnd: box.scrollHeight - box.scrollTop - box.clientHeight < 24, top: box.scrollTop,
                follow: document.querySelector('[data-testid=log-follow]').getAttribute('aria-checked')};""")


def case_game_log(binary, artifacts):
    """A game writing thousands of lines: the view keeps the last 2000, follows the end
    until the player scrolls up, and stays where the player left it."""
    with launcher_on_fakes(binary) as app:
        if app is None:
            return SKIP
        s = app.session
        go(s, "instances")
        create_instance(s, "vanilla", "1.21.11", "Log test")
        inst_id = s.invoke("list_instances")["ok"][0]["id"]
        s.click('[data-testid="inst-tab-logs"]')
        s.wait_for('[data-testid="log-box"]')
        check(s.async_script(LOG_BURST, inst_id, 3000, 30) == 3000, "3000 log lines arrive at about 3000 a second")
        state = wait_until("the last line shown", lambda: (lambda st: st if (st["last"] or "").endswith(" line 2999")
                                                           else None)(log_state(s)))
        check(state["lines"] == 2000 and state["atEnd"] and state["follow"] == "true",
              f"the view keeps the last 2000 lines and follows the end ({state})")
        shoot(s, artifacts, "game-log")
        s.script("const box = document.querySelector('[data-testid=log-box]'); box.scrollTop = 200;"
                 "box.dispatchEvent(new Event('scroll'))")
        wait_until("Follow off", lambda: log_state(s)["follow"] == "false")
        s.async_script(LOG_BURST, inst_id, 200, 50)
        wait_until("the new lines", lambda: (log_state(s)["last"] or "").endswith(" line 199"))
        state = log_state(s)
        check(state["top"] == 200 and not state["atEnd"], f"scrolled up, new lines leave the view where it is ({state})")
        s.script("const box = document.querySelector('[data-testid=log-box]'); box.scrollTop = box.scrollHeight;"
                 "box.dispatchEvent(new Event('scroll'))")
        wait_until("Follow on again", lambda: log_state(s)["follow"] == "true")
        s.async_script(LOG_BURST, inst_id, 100, 50)
        wait_until("the end followed", lambda: (lambda st: (st["last"] or "").endswith(" line 99") and st["atEnd"])(log_state(s)))
        check(True, "back at the end, the view follows again")


def case_first_play(binary, artifacts):
    """A new player with an offline account presses Play with no instance: the
    client edition is set up, selected and launched (its game files and Fabric
    loader from the fake game server), then stopped."""
    game = GameServer([CLIENT_VERSION], fabric={CLIENT_VERSION: FABRIC_BUILDS[:1]}, delay_client_jar_ms=5000)
    try:
        with tempfile.TemporaryDirectory() as tmp:
            # The new instance's folder does not exist before Play: the fake game
            # reads its script from the file the environment names.
            script = os.path.join(tmp, "fake-game.properties")
            with open(script, "w", encoding="utf-8") as f:
                f.write(game_script(sleep_ms=300000))
            return first_play(binary, artifacts, game, script)
    finally:
        game.close()


def first_play(binary, artifacts, game, script):
    with launcher_on_fakes(binary, player="Steve", game=game, env={"PB_FAKE_GAME_SCRIPT": script}) as app:
        if app is None:
            return SKIP
        s = app.session
        s.script(WATCH_PLAY_BAR)
        s.click('[data-testid="playbar-play"]')
        created = wait_until("the client edition", lambda: next(
            (i for i in s.invoke("list_instances")["ok"] if i.get("clientEdition")), None))
        check((created["gameVersion"], created["loader"]) == (CLIENT_VERSION, "fabric"),
              f"Play without instances sets up the client edition ({created['name']}, {created['loader']})")
        wait_until("it in the play bar", lambda: s.script(
            "return document.querySelector('[data-testid=playbar-instance]').selectedOptions[0].textContent") == created["name"])
        check(True, "the play bar selects the new instance")
        stored = s.invoke("get_settings")["ok"]
        check(stored["lastInstance"] == created["id"], "the new instance is stored as the last instance")
        check_launch(s, app.home, created["id"])
        check(read_instance(app.home, created["id"])["loaderVersion"] == FABRIC_BUILDS[0],
              "the launch installed the Fabric loader's newest build")
        shoot(s, artifacts, "first-play")
        check_game_log_and_stop(s, app.home, created["id"])


# ---- Play and Repair against the game-file fakes ----------------------------------

PLAY_VERSION = "1.21.11"
CLIENT_VERSION = "26.3"
GAME_LINES = ["[Render thread/INFO]: Setting user: Steve",
              "[Render thread/INFO]: Backend library: LWJGL version 3.3.3",
              "[Render thread/WARN]: Missing sound for event: minecraft:item.goat_horn.play"]

# Records every state the play bar goes through (status text, bar, button)
# from the moment it is installed, however briefly each one lasts.
WATCH_PLAY_BAR = """
window.__playBar = [];
const bar = document.querySelector('[data-testid=playbar]');
const note = () => {
  const fill = bar.querySelector('[data-testid=playbar-bar]');
  const state = {status: bar.querySelector('[data-testid=playbar-status]').textContent,
                 bar: fill.classList.contains('indeterminate') ? 'indeterminate' : fill.firstElementChild.style.width,
                 button: bar.querySelector('.pb-main').textContent};
  const last = window.__playBar[window.__playBar.length - 1];
  if (!last || JSON.stringify(last) !== JSON.stringify(state)) window.__playBar.push(state);
};
note();
new MutationObserver(note).observe(bar, {subtree: true, childList: true, characterData: true, attributes: true});"""


def game_script(sleep_ms):
    """The fake game prints GAME_LINES (the last on standard error), then waits."""
    return "out=" + "\\n".join(GAME_LINES[:-1]) + f"\nerr={GAME_LINES[-1]}\nsleepMs={sleep_ms}\nexit=0\n"


def script_game(home, inst_id, sleep_ms):
    game_dir = os.path.join(home, "instances", inst_id, ".minecraft")
    os.makedirs(game_dir, exist_ok=True)
    with open(os.path.join(game_dir, "fake-game.properties"), "w", encoding="utf-8") as f:
        f.write(game_script(sleep_ms))


def playbar(s):
    return s.script("""
        const bar = document.querySelector('[data-testid=playbar]');
        return {status: bar.querySelector('[data-testid=playbar-status]').textContent,
                button: bar.querySelector('.pb-main').textContent};""")


def process_alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().split(") ")[-1][0] != "Z"
    except OSError:
        return False


def log_lines(s):
    return texts(s, '[data-testid="log-box"] .log-line')


def check_launch(s, home, inst_id, artifacts=None):
    """After PLAY in the play bar (watched by WATCH_PLAY_BAR): the install stages
    and the bar, LAUNCHING, then STOP while the fake game runs. Screenshots
    while launching and running when `artifacts` is given."""
    # The fake serves the client jar a few seconds late: a download stage stays
    # (the asset objects start beside the jar once their index is in).
    check(lambda: (lambda p: p["status"] in ("Downloading game files", "Downloading assets")
                   and p["button"] == "LAUNCHING")(playbar(s)),
          "PLAY shows LAUNCHING and the download stage in the play bar")
    if artifacts:
        shoot(s, artifacts, "play-launching", settle=False)
    check(lambda: playbar(s) == {"status": "Minecraft is running", "button": "STOP"},
          "the button becomes STOP while the game runs")
    if artifacts:
        shoot(s, artifacts, "play-running")
    seen = s.script("return window.__playBar")
    stages = [st["status"] for st in seen]
    downloading = {"Downloading game files", "Downloading assets"}
    check(bool(downloading & set(stages)) and "Minecraft is running" in stages and len(set(stages)) >= 4,
          f"the play bar went through the launch's stages ({list(dict.fromkeys(stages))})")
    widths = {st["bar"] for st in seen if st["status"] in downloading}
    check(widths and all(w.endswith("%") for w in widths),
          f"while the files download, the bar shows the share done ({sorted(widths)})")
    check({st["bar"] for st in seen if st["status"] == "Minecraft is running"} == {"100%"},
          "while the game runs, the bar is full")
    buttons = [b for b in dict.fromkeys(st["button"] for st in seen)]
    check(buttons == ["PLAY", "LAUNCHING", "STOP"], f"the button goes PLAY, LAUNCHING, STOP ({buttons})")
    game_dir = os.path.join(home, "instances", inst_id, ".minecraft")
    check(lambda: os.path.exists(os.path.join(game_dir, "fake-game.pid")), "the fake game started in the instance's folder")


def play_time_label(seconds):
    """The page's short form of a play time: "<1m", "12m", "2h 5m"."""
    if seconds == 0:
        return "0m"
    if seconds < 60:
        return "<1m"
    h, m = seconds // 3600, seconds % 3600 // 60
    return f"{h}h {m}m" if h else f"{m}m"


def open_only_instance(s):
    go(s, "instances")
    wait_until("the instance card or page", lambda: s.find('[data-testid="instance-card"], [data-testid="instance-page"]'))
    if not s.find('[data-testid="instance-page"]'):
        s.click('[data-testid="instance-card"]')
    s.wait_for('[data-testid="instance-page"]')


def check_game_log_and_stop(s, home, inst_id, artifacts=None):
    open_only_instance(s)
    s.click('[data-testid="inst-tab-logs"]')
    s.wait_for('[data-testid="log-box"]')
    check(lambda: all(any(line.endswith(g) for line in log_lines(s)) for g in GAME_LINES),
          "the fake game's lines, standard error too, reach the instance's game log")
    if artifacts:
        shoot(s, artifacts, "play-log")
    pid = int(open(os.path.join(home, "instances", inst_id, ".minecraft", "fake-game.pid")).read())
    check(process_alive(pid), "the game is running")
    s.click('[data-testid="playbar-stop"]')
    check(lambda: not process_alive(pid), "STOP ends the game")
    check(lambda: playbar(s) == {"status": "Ready", "button": "PLAY"}, "the play bar is back to PLAY")
    check(lambda: read_instance(home, inst_id).get("playTimeSecs", 0) >= 1, "the play time is stored in instance.json")
    # On a loaded machine the game may run past a minute: the page shows what was stored.
    played = f"{play_time_label(read_instance(home, inst_id)['playTimeSecs'])} played"
    check(lambda: played in texts(s, '.chip'), f"the instance page shows the time played ({played})")
    check(not any("exited with code" in t for t in toasts(s)), f"a stopped game is not reported as a crash ({toasts(s)})")
    go(s, "home")
    check(lambda: any(t.endswith(played) for t in texts(s, '[data-testid="recent-card"] span')),
          "the home page's card shows the time played")
    if artifacts:
        shoot(s, artifacts, "play-stopped", bottom=True)


def check_repair(s, home, inst_id, name):
    """Repair fetches again what is missing or damaged."""
    meta = os.path.join(home, "meta")
    client = os.path.join(meta, "versions", PLAY_VERSION, f"{PLAY_VERSION}.jar")
    library = os.path.join(meta, "libraries", "com", "example", "alpha", "1.0", "alpha-1.0.jar")
    with open(client, "r+b") as f:
        f.write(b"damaged")
    os.remove(library)
    open_only_instance(s)
    s.click('[data-testid="inst-repair"]')
    check(lambda: any(f"Repairing {name}" in t for t in texts(s, '[data-testid="task"]')), "Repair shows its task")
    wait_toast(s, "Repair complete")
    check(True, "Repair runs to success")
    with zipfile.ZipFile(client) as jar:
        check("net/minecraft/client/main/Main.class" in jar.namelist(), "the damaged client jar is fetched again")
    check(os.path.exists(library), "the missing library is fetched again")


def case_play(binary, artifacts):
    """A vanilla instance played from the play bar, its game log, STOP, the time
    played, then Repair; the game files come from the fake game server."""
    game = GameServer([PLAY_VERSION], delay_client_jar_ms=5000)
    try:
        with launcher_on_fakes(binary, player="Steve", game=game) as app:
            if app is None:
                return SKIP
            s = app.session
            name = "Play test"
            made = s.invoke("create_instance", {"name": name, "gameVersion": PLAY_VERSION, "loader": "vanilla",
                                                "loaderVersion": None, "memoryMb": 1024})
            check("ok" in made, f"a vanilla instance is created ({made})")
            inst_id = made["ok"]["id"]
            script_game(app.home, inst_id, sleep_ms=300000)
            wait_until("the instance in the play bar", lambda: s.script(
                "return [...document.querySelectorAll('[data-testid=playbar-instance] option')].some(o => o.value === arguments[0])",
                inst_id))
            set_value(s, '[data-testid="playbar-instance"]', inst_id)
            check(lambda: playbar(s) == {"status": "Ready", "button": "PLAY"}, "the play bar is ready")
            s.script(WATCH_PLAY_BAR)
            s.click('[data-testid="playbar-play"]')
            check_launch(s, app.home, inst_id, artifacts)
            check_game_log_and_stop(s, app.home, inst_id, artifacts)
            check_repair(s, app.home, inst_id, name)
    finally:
        game.close()


CASES = {"play": case_play, "first-play": case_first_play, "pages": case_pages, "home-offline": case_home_offline, "game-log": case_game_log,
         "instance-settings": case_instance_settings}
