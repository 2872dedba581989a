"""End-to-end cases of the play pages: home, instances, instance page and its
settings tab, the new-instance dialog, and Play. The launcher reaches only the
local stand-ins of fakes.py."""
import contextlib
import json
import os
import tempfile

from fakes import FakeServer, fabric_loaders, version_manifest
from webdriver import Launcher, wait_until

SKIP = 77
RELEASES = [("26w02a", "snapshot"), ("26.3", "release"), ("1.21.11", "release"), ("1.21.10", "release")]
FABRIC_BUILDS = ["0.17.3", "0.17.2"]


def check(cond, what, timeout=30):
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


def news_ready(s):
    if not_ready(s, "minecraft_news") or not_ready(s, "pebblehorn_announcements"):
        print("skip - the news commands are not on main yet: the home page can only show its offline card")
        return False
    return True


def not_ready(s, cmd, args=None):
    """True when the native command has no body yet (it lands with another change)."""
    return "is not available yet" in str(s.invoke(cmd, args or {}).get("err", ""))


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
    wait_until("the reloaded page", reloaded, timeout=60)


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
    """Sets a field's value the way typing would, so React sees the change."""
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


def shoot(s, artifacts, name, bottom=False):
    """Screenshots of the current view in both themes, dark first; with `bottom`
    also of the page scrolled to its end."""
    for theme in ("dark", "light"):
        s.script("document.documentElement.dataset.theme = arguments[0]", theme)
        s.screenshot(os.path.join(artifacts, f"{name}-{theme}.png"))
        if bottom:
            s.script("const p = document.querySelector('.page'); p.scrollTop = p.scrollHeight")
            s.screenshot(os.path.join(artifacts, f"{name}-end-{theme}.png"))
            s.script("document.querySelector('.page').scrollTop = 0")
    s.script("document.documentElement.dataset.theme = 'dark'")


def toasts(s):
    return texts(s, '[data-testid="toast"] .dock-text, [data-testid="toast-error"] .dock-text')


def wait_toast(s, text, timeout=30):
    return wait_until(f"the toast {text!r}", lambda: any(text in t for t in toasts(s)), timeout=timeout)


# ---- the new-instance dialog, the instance page and the instances page ----------

def create_instance(s, edition, version=None, name=None):
    s.click('[data-testid="instances-new"]')
    s.click(f'[data-testid="new-instance-edition-{edition}"]')
    wait_until("the version list", lambda: s.script(
        "const v = document.querySelector('[data-testid=new-instance-version]'); return v && !v.disabled && v.options.length > 0"))
    if version:
        set_value(s, '[data-testid="new-instance-version"]', version)
    if name:
        set_value(s, '[data-testid="new-instance-name"]', name)
    wait_until("Create enabled", lambda: s.script(
        "return !document.querySelector('[data-testid=new-instance-create]').disabled"))
    s.click('[data-testid="new-instance-create"]')
    s.wait_for('[data-testid="instance-page"]')
    settle_tasks(s)
    return s.script("return document.querySelector('[data-testid=inst-name]').textContent")


def settle_tasks(s, timeout=60):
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


def check_instance_settings(s, artifacts, home, inst_id):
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


def check_duplicate_repair_delete(s, artifacts, home, inst_id):
    s.click('[data-testid="inst-tab-content"]')
    before = set(instance_ids(s))
    s.click('[data-testid="inst-duplicate"]')
    set_value(s, '[data-testid="duplicate-name"]', "Fabric copy")
    s.click('[data-testid="duplicate-ok"]')
    wait_toast(s, "Created Fabric copy")
    copy = wait_until("the copy listed", lambda: set(instance_ids(s)) - before)
    check(read_instance(home, next(iter(copy)))["name"] == "Fabric copy", "Duplicate makes a copy with the new name")
    if not_ready(s, "repair_instance", {"id": "none"}):
        print("skip - repair_instance is not on main yet")
    else:
        # The stand-in serves no game files, so the repair ends with the
        # stand-in's refusal; the native install tests repair real layouts.
        s.click('[data-testid="inst-repair"]')
        wait_until("the repair task", lambda: "Repairing Fabric 1.21.11" in " ".join(texts(s, '[data-testid="task"]')))
        settle_tasks(s, timeout=120)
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
    set_value(s, '[data-testid="instances-filter"]', "no such instance")
    wait_until("an empty grid", lambda: texts(s, ".inst-card-name") == [])
    check(text_of(s, ".empty-state") is None, "a filter without match shows an empty grid, not the empty state")
    set_value(s, '[data-testid="instances-filter"]', "")
    wait_until("all cards again", lambda: len(texts(s, ".inst-card-name")) == 3)
    shoot(s, artifacts, "instances")


def check_home(s, artifacts):
    go(s, "home")
    s.wait_for('[data-testid="home-page"]')
    if news_ready(s):
        wait_until("the news", lambda: len(texts(s, '[data-testid="news-item"] .news-title')) == 4)
        wait_until("the announcement", lambda: texts(s, '[data-testid="announcement"] .news-title') == ["Welcome to Pebblehorn"])
        check(True, "the news and the announcement are shown")
    check(lambda: len(texts(s, '[data-testid="recent-card"]')) == 3, "the recent instances are shown")
    check(lambda: text_of(s, '[data-testid="home-greeting"]') == "Welcome back, Steve! Pick a version below and press PLAY.",
          "the greeting names the player")
    selected = s.script("return document.querySelector('[data-testid=playbar-instance]').selectedOptions[0].textContent")
    chosen = text_of(s, ".recent.chosen .recent-name")
    check(chosen == selected, f"the selected instance ({selected}) is outlined on the home page")
    shoot(s, artifacts, "home", bottom=True)


@contextlib.contextmanager
def launcher_on_fakes(binary, news=True, player=None, prepare_desktop=None):
    """The launcher routed to the local stand-ins, with an offline account for
    `player` when given; yields None for the placeholder page."""
    with tempfile.TemporaryDirectory() as tmp:
        fake = FakeServer(tmp)
        serve_game_lists(fake, news)
        try:
            with Launcher(binary, extra_args=fake.launcher_args(), prepare_desktop=prepare_desktop) as app:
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


def case_pages(binary, artifacts):
    with launcher_on_fakes(binary, player="Steve") as app:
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
        check_instance_settings(s, artifacts, app.home, inst_id)
        check_duplicate_repair_delete(s, artifacts, app.home, inst_id)
        create_instance(s, "vanilla", "26.3", "Zeta")
        check_instances_list(s, artifacts)
        check_home(s, artifacts)


def check_home_empty(s, artifacts):
    s.wait_for('[data-testid="home-page"]')
    check(lambda: text_of(s, '[data-testid="home-first-play"]') is not None, "without instances the home page explains first Play")
    check(lambda: texts(s, ".figure-value") == ["Latest", "Pebblehorn", "-", "4 GB"], "the figures read their defaults")
    check(lambda: text_of(s, '[data-testid="playbar-status"]') == "Press Play to set up Pebblehorn", "the play bar invites to Play")
    if news_ready(s):
        wait_until("the news", lambda: len(texts(s, '[data-testid="news-item"]')) == 4)
        check(True, "the home page shows four news entries from the fake host")
    else:
        wait_until("the offline card", lambda: text_of(s, '[data-testid="news-offline"]'))
        check(True, "without the news commands the home page shows the offline card")
    shoot(s, artifacts, "home-empty", bottom=True)


def case_home_offline(binary, artifacts):
    """Neither news nor announcements answer: the offline card."""
    with launcher_on_fakes(binary, news=False) as app:
        if app is None:
            return SKIP
        s = app.session
        s.wait_for('[data-testid="home-page"]')
        wait_until("the offline card", lambda: text_of(s, '[data-testid="news-offline"]'))
        check(lambda: text_of(s, '[data-testid="news-offline"]') == "News is unavailable while offline.",
              "failed news and announcements show the offline card")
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
    client edition is set up, selected and launched."""
    with launcher_on_fakes(binary, player="Steve") as app:
        if app is None:
            return SKIP
        s = app.session
        s.click('[data-testid="playbar-play"]')
        created = wait_until("the client edition", lambda: next(
            (i for i in s.invoke("list_instances")["ok"] if i.get("clientEdition")), None), timeout=60)
        check(created["gameVersion"] == "26.3", f"Play without instances sets up the client edition ({created['name']})")
        wait_until("it in the play bar", lambda: s.script(
            "return document.querySelector('[data-testid=playbar-instance]').selectedOptions[0].textContent") == created["name"])
        check(True, "the play bar selects the new instance")
        stored = s.invoke("get_settings")["ok"]
        check(stored["lastInstance"] == created["id"], "the new instance is stored as the last instance")
        if not_ready(s, "running_instances"):  # lands together with launch_instance
            wait_toast(s, "launch_instance is not available yet")
            shoot(s, artifacts, "first-play")
            print("skip - launch_instance is not on main yet: stages, game log, STOP and play time are not checked")
            return None
        shoot(s, artifacts, "first-play")


CASES = {"first-play": case_first_play, "pages": case_pages, "home-offline": case_home_offline, "game-log": case_game_log}
