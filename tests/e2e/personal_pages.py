"""End-to-end cases of the accounts page with its skin card, and of the
screenshots page. The launcher reaches only the local stand-ins of fakes.py."""
import base64
import json
import os
import time
import subprocess

from fakes import fake_handlers, opened, png_bytes
from play_pages import (check, check_clear_of_dock, dismiss_failed_task, go, launcher_on_fakes, record_toasts, reload,
                        set_value, shoot, show_failed_task, text_of, texts, wait_recorded, wait_toast)
from webdriver import ENTER, ESCAPE, PATIENCE, TAB, wait_until

SKIP = 77


def active_name(s):
    return s.script("""const c = document.querySelector('[data-testid=account-active]');
        return c ? c.closest('[data-testid=account-row]').querySelector('.account-name').textContent : null""")


def painted(s):
    """True once the skin preview has drawn opaque pixels."""
    return s.script("""const c = document.querySelector('[data-testid=skin-preview]');
        if (!c) return false;
        const d = c.getContext('2d').getImageData(0, 0, 128, 256).data;
        for (let i = 3; i < d.length; i += 4) if (d[i] > 0) return true;
        return false""")


def case_accounts(binary, artifacts):
    with launcher_on_fakes(binary) as app:
        if app is None:
            return SKIP
        s = app.session
        go(s, "accounts")
        s.wait_for('[data-testid="accounts-page"]')
        check(lambda: text_of(s, ".empty-state h3") == "No accounts yet", "without accounts the empty state shows")
        shoot(s, artifacts, "accounts-empty")
        # From the keyboard: Enter on the button opens the dialog with its field
        # focused; typing and Enter add the profile and give the focus back.
        s.script("document.querySelector('[data-testid=accounts-offline]').focus()")
        s.press(ENTER)
        check(lambda: focused_testid(s) == "offline-name", "the offline dialog opens with its field focused")
        s.press(*"Alex", ENTER)
        wait_toast(s, "Added offline profile Alex")
        check(lambda: focused_testid(s) == "accounts-offline", "after Enter on the name the Offline profile button has the focus again")
        s.click('[data-testid="accounts-offline"]')
        set_value(s, '[data-testid="offline-name"]', "Nova")
        s.click('[data-testid="offline-add"]')
        wait_toast(s, "Added offline profile Nova")
        check(lambda: texts(s, ".account-name") == ["Alex", "Nova"], "both offline profiles are listed in store order")
        check(lambda: active_name(s) == "Nova", "the newest profile is the active one")
        s.click('[data-testid="accounts-offline"]')
        set_value(s, '[data-testid="offline-name"]', "no")
        check(lambda: s.script("return document.querySelector('[data-testid=offline-add]').disabled"),
              "a two-letter name leaves Add profile disabled")
        s.press(ENTER)
        s.settled()
        check(lambda: s.find('[data-testid="offline-name"]') and len(s.invoke("list_accounts")["ok"]["accounts"]) == 2,
              "nor does Enter add it: the dialog stays and nothing is stored")
        shoot(s, artifacts, "accounts-offline-dialog")
        s.click('.modal-foot .btn.ghost')
        s.script("document.querySelector('[data-testid=accounts-offline]').focus()")
        s.press(ENTER)
        check(lambda: focused_testid(s) == "offline-name", "the offline dialog opens again from the keyboard")
        s.press(ESCAPE)
        wait_until("the offline dialog closed", lambda: not s.find('.modal'))
        check(lambda: focused_testid(s) == "accounts-offline", "after Escape the Offline profile button has the focus again")
        check(lambda: text_of(s, '[data-testid="skin-card"] .small.faint') == "Default skin", "a profile without a skin shows the default")
        s.click('[data-testid="account-use"]')
        wait_until("Alex active", lambda: active_name(s) == "Alex")
        check(lambda: text_of(s, '[data-testid="skin-card"] h3') == "Skin for Alex", "using another profile moves the skin card to it")

        skin = os.path.join(app.tmp, "skin.png")
        with open(skin, "wb") as f:
            f.write(png_bytes(64, 64))
        alex = next(a["id"] for a in s.invoke("list_accounts")["ok"]["accounts"] if a["username"] == "Alex")
        got = s.invoke("upload_skin", {"accountId": alex, "path": skin, "slim": False})
        check("ok" in got, f"a 64x64 skin is kept for the offline profile ({got})")
        bad = os.path.join(app.tmp, "bad.png")
        with open(bad, "wb") as f:
            f.write(png_bytes(20, 20))
        refused = s.invoke("upload_skin", {"accountId": alex, "path": bad, "slim": False})
        check("err" in refused, "a wrongly sized picture is refused by the native side")
        reload(s)
        go(s, "accounts")
        wait_until("the skin drawn from the local file", lambda: painted(s))
        check(True, "the skin preview draws the kept skin through the asset scheme")
        shoot(s, artifacts, "accounts")

        focused = """const a = document.activeElement; return a.dataset.testid === 'account-remove'
            ? 'Remove of ' + a.closest('[data-testid=account-row]').querySelector('.account-name').textContent
            : a.tagName === 'H1' ? 'heading ' + a.textContent : a.tagName"""
        # The first removal with the mouse, the last with the keys alone: Enter on the row's Remove, Tab
        # from Cancel to the confirmation's Remove, Enter.
        for left, where, keys in ((["Nova"], "Remove of Nova", False), ([], "heading Accounts", True)):
            if keys:
                s.script("document.querySelector('[data-testid=account-remove]').focus()")
                s.press(ENTER)
            else:
                s.click('[data-testid="account-remove"]')
            check(lambda: text_of(s, ".modal-head h2") == "Remove account?", "removing asks first")
            if keys:
                s.press(TAB)
                check(lambda: focused_testid(s) == "confirm-ok", "Tab goes from Cancel to the confirmation's Remove")
                s.press(ENTER)
            else:
                s.click('[data-testid="confirm-ok"]')
            wait_until("the row gone", lambda: s.script("return !document.querySelector('.modal')") and texts(s, ".account-name") == left)
            check(lambda: s.script(focused) == where, f"after the removal the focus is on the {where} ({s.script(focused)})")
        # The heading's ring against the controls' one: 2 px of the accent, 2 px out.
        ring = """const h = document.activeElement, style = getComputedStyle(h), probe = document.createElement('span');
            probe.style.color = 'var(--accent)';
            document.body.append(probe);
            const accent = getComputedStyle(probe).color;
            probe.remove();
            return [h.tagName, h.matches(':focus-visible'), style.outlineStyle, style.outlineWidth, style.outlineOffset,
                    style.outlineColor === accent]"""
        check(lambda: s.script(ring) == ["H1", True, "solid", "2px", "2px", True],
              f"the heading that keeps the keyboard's place shows the focus ring ({s.script(ring)})")
        shoot(s, artifacts, "accounts-heading-focus")
        wait_until("the empty state", lambda: text_of(s, ".empty-state h3") == "No accounts yet")
        check(True, "after the last removal the empty state shows again")
        s.press(TAB)
        check(lambda: focused_testid(s) == "accounts-offline", "the next Tab goes on from the heading to the page's first button")


def shot_name(i):
    """The name of the screenshot taken `i`-th (the higher, the newer)."""
    return f"2026-01-{1 + i % 28:02d}_{i:04d}.png"


def add_shots(home, inst, count):
    picture = png_bytes(32, 18)
    for i in range(count):
        path = os.path.join(home, "instances", inst, ".minecraft", "screenshots", shot_name(i))
        with open(path, "wb") as f:
            f.write(picture)
        os.utime(path, (1_760_000_000 + i, 1_760_000_000 + i))


def prepare_shots(home, count):
    for inst, name in (("alpha", "Alpha"), ("beta", "Beta")):
        folder = os.path.join(home, "instances", inst)
        os.makedirs(os.path.join(folder, ".minecraft", "screenshots"))
        with open(os.path.join(folder, "instance.json"), "w", encoding="utf-8") as f:
            f.write('{"id": "%s", "name": "%s", "gameVersion": "1.21.1", "loader": "vanilla", "memoryMb": 2048, "created": 1700000000}' % (inst, name))
    add_shots(home, "alpha", count)


DRAWN = "return Array.from(document.querySelectorAll('[data-testid=shot] img')).map(i => i.alt)"
GRID = """const g = document.querySelector('[data-testid=shots]'), p = g.closest('.page');
    const tiles = Array.from(g.children).map(t => t.getBoundingClientRect());
    const lefts = new Set(tiles.map(r => Math.round(r.left)));
    const tops = Array.from(new Set(tiles.map(r => r.top))).sort((a, b) => a - b);
    return {columns: lefts.size, step: tops[1] - tops[0], gap: parseFloat(getComputedStyle(g).rowGap),
            height: g.getBoundingClientRect().height, view: p.clientHeight};"""


def check_drawn_rows(s, count, artifacts):
    """A gallery of `count` draws the rows in view and a few more; the grid keeps
    the height of all of them, and scrolling draws the rows it reaches."""
    drawn = s.script(DRAWN)
    check(0 < len(drawn) < 200 and drawn[0] == shot_name(count - 1),
          f"only the tiles in view are drawn, the newest first ({len(drawn)} of {count})")
    g = s.script(GRID)
    rows = -(-count // g["columns"])
    check(abs(g["height"] - (rows * g["step"] - g["gap"])) < 2,
          f"the grid is as tall as {rows} rows of {g['step']} px, so the scroll bar stands for all {count} ({g})")
    check(len(drawn) <= (g["view"] / g["step"] + 6) * g["columns"], f"the rows drawn are those in view and two on either side ({g})")
    s.script("const p = document.querySelector('.page'); p.scrollTop = p.scrollHeight")
    wait_until("the oldest drawn", lambda: (s.script(DRAWN) or [None])[-1] == shot_name(0))
    check(len(s.script(DRAWN)) < 200, "at the end of the page the oldest is drawn, and still only the rows in view")
    shoot(s, artifacts, "screenshots-end", settle=True)
    s.script("document.querySelector('.page').scrollTop = 0")
    wait_until("the newest drawn again", lambda: (s.script(DRAWN) or [None])[0] == shot_name(count - 1))


def check_tab_through_tiles(s, count):
    """Tab goes from tile to tile past the rows drawn at first, also pressed as
    quickly as keys come: the rows the focus reaches are drawn before the next
    press."""
    presses = 3 * len(s.script(DRAWN))
    s.script("document.querySelector('[data-testid=shot]').focus()")
    s.press(*[TAB] * presses)
    check(lambda: focused_shot(s) == shot_name(count - 1 - presses),
          f"{presses} quick presses of Tab go tile by tile, past the rows drawn at first ({focused_shot(s)})")
    s.press_shifted(*[TAB] * presses)
    check(lambda: focused_shot(s) == shot_name(count - 1), f"and as many of Shift+Tab back to the first ({focused_shot(s)})")


def focused_shot(s):
    return s.script("""const a = document.activeElement;
        return a.dataset.testid === 'shot' ? a.querySelector('img').alt : a.tagName === 'H1' ? 'heading ' + a.textContent : a.tagName""")


def delete_shown(s, index):
    """Deletes the tile at `index` through its large view and answers which tiles are left."""
    before = s.script(DRAWN)
    s.script("document.querySelectorAll('[data-testid=shot]')[arguments[0]].focus()", index)
    s.press(ENTER)
    s.wait_for('[data-testid="lightbox"]')
    s.click('[data-testid="shot-delete"]')
    s.click('[data-testid="confirm-ok"]')
    wait_until("the tile gone", lambda: before[index] not in s.script(DRAWN))
    return s.script(DRAWN)


def check_few_and_one(s, home, artifacts):
    """Three, then one, then no screenshots in an instance; each deletion leaves
    the focus on the tile that took its place, else the one before, else the heading."""
    add_shots(home, "beta", 3)
    go(s, "about")
    go(s, "screenshots")
    s.wait_for('[data-testid="shot"]')
    set_value(s, '[data-testid="shots-filter"]', "beta")
    wait_until("three tiles", lambda: s.script(DRAWN) == [shot_name(2), shot_name(1), shot_name(0)])
    shoot(s, artifacts, "screenshots-few")
    left = delete_shown(s, 2)
    check(left == [shot_name(2), shot_name(1)] and focused_shot(s) == shot_name(1),
          f"deleting the last tile leaves the focus on the one before ({focused_shot(s)})")
    left = delete_shown(s, 0)
    check(left == [shot_name(1)] and focused_shot(s) == shot_name(1),
          f"deleting the first tile leaves the focus on the one that took its place ({focused_shot(s)})")
    shoot(s, artifacts, "screenshots-one")
    delete_shown(s, 0)
    check(lambda: text_of(s, ".empty-state h3") == "No screenshots yet", "deleting the only tile shows the empty state")
    check(focused_shot(s) == "heading Screenshots", f"and leaves the focus on the heading ({focused_shot(s)})")
    s.press(TAB)
    check(lambda: s.script("return document.activeElement.dataset.testid") == "shots-filter",
          "the next Tab goes on from the heading to the filter")


def case_screenshots(binary, artifacts):
    count = 2000
    with launcher_on_fakes(binary, prepare_desktop=fake_handlers) as app:
        if app is None:
            return SKIP
        s = app.session
        prepare_shots(app.home, count)
        reload(s)
        go(s, "screenshots")
        wait_until("the gallery", lambda: s.script("return document.querySelectorAll('[data-testid=shot]').length") > 0)
        first = s.script("return document.querySelector('[data-testid=shot] img').alt")
        check(first == shot_name(count - 1), f"the newest is first ({first})")
        check_drawn_rows(s, count, artifacts)
        check(lambda: s.script("return Array.from(document.querySelectorAll('[data-testid=shot] img')).every(i => i.loading === 'lazy')"),
              "every tile loads lazily")
        wait_until("the first picture loaded", lambda: s.script(
            "const i = document.querySelector('[data-testid=shot] img'); return i.complete && i.naturalWidth === 32"))
        check(True, "the first picture is served through the asset scheme")
        shoot(s, artifacts, "screenshots")
        check_tab_through_tiles(s, count)
        set_value(s, '[data-testid="shots-filter"]', "beta")
        check(lambda: text_of(s, ".empty-state h3") == "No screenshots yet", "an instance without screenshots shows the empty state")
        shoot(s, artifacts, "screenshots-empty")
        set_value(s, '[data-testid="shots-filter"]', "alpha")
        wait_until("the newest drawn", lambda: (s.script(DRAWN) or [None])[0] == first)
        check_large_view_keys(s, first)
        s.click('[data-testid="shot"]')
        s.wait_for('[data-testid="lightbox"]')
        shoot(s, artifacts, "screenshot-large")
        # A real click in the real window: WebKit allows the clipboard write only inside it.
        record_toasts(s)
        s.click('[data-testid="shot-copy"]')
        wait_recorded(s, "Screenshot copied")
        check(not texts(s, '[data-testid="toast-error"] .dock-text'), "Copy puts the picture on the clipboard without an error")
        shoot(s, artifacts, "screenshot-copied")
        shots = os.path.join(app.home, "instances", "alpha", ".minecraft", "screenshots")
        revealed = lambda: any(line.rstrip("/").endswith(shots) for line in opened(app))
        # The viewer's row sits above the task dock and moves when the copy's toast
        # comes and goes; a click made while it moves lands on the dark layer and
        # closes the view. Click once the dock is empty again, and the dock's
        # room has followed (its resize is reported with the next frame).
        wait_until("the copy's toast gone", lambda: s.script("return document.querySelectorAll('.toast').length") == 0)
        s.settled()
        s.click('[data-testid="shot-reveal"]')
        wait_until("the folder opened", revealed)
        check(revealed, "Show in folder opens the screenshots folder (no FileManager1 on this bus)")
        s.click('[data-testid="shot-delete"]')
        check(lambda: first in (text_of(s, ".modal-body") or ""), "deleting asks first, naming the file")
        shoot(s, artifacts, "screenshot-delete")
        s.click('[data-testid="confirm-ok"]')
        wait_until("the newest gone", lambda: (s.script(DRAWN) or [None])[0] == shot_name(count - 2))
        gone = os.path.join(app.home, "instances", "alpha", ".minecraft", "screenshots", first)
        check(not os.path.exists(gone), "the confirmed deletion removes the file")
        check(lambda: focused_shot(s) == shot_name(count - 2), f"the tile that took its place has the focus ({focused_shot(s)})")
        check_few_and_one(s, app.home, artifacts)


def focused_testid(s):
    return s.script("return document.activeElement && document.activeElement.dataset.testid || null")


def check_large_view_keys(s, name):
    """The large view from the keyboard: Enter on a tile opens it as a dialog
    named after the file, Tab and Shift+Tab stay inside, Escape closes it and
    the tile has the focus again."""
    s.script("document.querySelector('[data-testid=shot]').focus()")
    s.press(ENTER)
    s.wait_for('[data-testid="lightbox"]')
    check(lambda: s.script("const v = document.querySelector('[data-testid=lightbox]');"
                           " return v.getAttribute('role') === 'dialog' && v.getAttribute('aria-label')") == name,
          f"the large view is a dialog named {name}")
    check(lambda: focused_testid(s) == "shot-copy", "the large view takes the focus")
    for press in (s.press, s.press_shifted):
        for _ in range(4):
            press(TAB)
            s.settled()
            check(s.script("return !!document.activeElement.closest('[data-testid=lightbox]')"),
                  "Tab and Shift+Tab stay inside the large view")
    s.press(ESCAPE)
    wait_until("the large view closed", lambda: not s.find('[data-testid="lightbox"]'))
    check(lambda: focused_testid(s) == "shot", "Escape closes the large view and the tile has the focus again")
    # The wheel over the large view scrolls the page behind it, past the rows drawn.
    s.press(ENTER)
    s.wait_for('[data-testid="lightbox"]')
    wheel = [{"type": "scroll", "x": 600, "y": 300, "deltaX": 0, "deltaY": 2000, "duration": 0}] * 3
    s.call("POST", "/actions", {"actions": [{"type": "wheel", "id": "wheel", "actions": wheel}]})
    wait_until("the page scrolled behind the view", lambda: name not in s.script(DRAWN))
    s.press(ESCAPE)
    check(lambda: focused_shot(s) == name and s.script(
        "const r = document.activeElement.getBoundingClientRect(), v = document.querySelector('.page').getBoundingClientRect();"
        " return r.top >= v.top && r.bottom <= v.bottom"),
        "after the page scrolled behind the large view, Escape brings its tile back into view with the focus")


# ---- cosmetics ------------------------------------------------------------------

def read_json(path):
    try:
        with open(path, encoding="utf-8") as f:
            return json.load(f)
    except (OSError, ValueError):
        return None


def stored_loadout(app):
    return read_json(os.path.join(app.home, "cosmetics.json")) or {}


def pressed(s, css):
    return s.script("return Array.from(document.querySelectorAll(arguments[0]))"
                    ".map(e => e.getAttribute('aria-pressed') === 'true')", css)


def case_cosmetics(binary, artifacts):
    with launcher_on_fakes(binary) as app:
        if app is None:
            return SKIP
        s = app.session
        go(s, "cosmetics")
        s.wait_for('[data-testid="cosmetics-count"]')
        wardrobe = s.invoke("get_wardrobe")["ok"]
        check(lambda: text_of(s, '[data-testid="cosmetics-count"]') == "0 equipped", "nothing is equipped at first")
        capes = [i for i in wardrobe["catalog"] if i["type"] == "cape"]
        check(lambda: texts(s, ".cosmetic-caption") == ["None", *(c["name"] for c in capes)], "the Capes tab lists None and every cape")
        wait_until("the cape pictures", lambda: s.script(
            "const i = document.querySelectorAll('.cosmetic-img'); return i.length > 0 &&"
            " Array.from(i).every(p => p.complete && p.naturalWidth === 128)"))
        check(True, "every cape picture loads from the embedded assets")
        s.script("document.querySelectorAll('[data-testid=cosmetic]')[2].click()")
        wait_until("the cape in cosmetics.json", lambda: stored_loadout(app).get("cape") == capes[1]["id"])
        check(True, f"choosing a cape writes it to cosmetics.json ({capes[1]['id']})")
        wait_until("the count", lambda: text_of(s, '[data-testid="cosmetics-count"]') == "1 equipped")
        check(lambda: pressed(s, '[data-testid="cosmetic"]')[2], "the chosen cape is marked")
        shoot(s, artifacts, "cosmetics-capes")

        s.click('[data-testid="cosmetics-tab-effect"]')
        check(lambda: s.script("return document.querySelectorAll('[data-testid=cosmetic-icon]').length") ==
              len([i for i in wardrobe["catalog"] if i["type"] == "effect"]), "every effect is drawn as an icon")
        s.script("document.querySelectorAll('[data-testid=cosmetic]')[1].click()")
        wait_until("the effect stored", lambda: stored_loadout(app).get("effect") is not None)
        check(stored_loadout(app).get("cape") == capes[1]["id"], "choosing an effect keeps the cape")
        shoot(s, artifacts, "cosmetics-effects")
        s.click('[data-testid="cosmetics-tab-wings"]')
        shoot(s, artifacts, "cosmetics-wings")

        s.click('[data-testid="cosmetics-tab-emotes"]')
        wheel = wardrobe["loadout"]["wheel"]
        check(lambda: len(texts(s, '[data-testid="wheel-slot"]')) == 8, "the wheel has eight slots")
        s.script("document.querySelectorAll('[data-testid=wheel-slot]')[2].click()")
        wait_until("the slot chosen", lambda: "Choose an emote for slot 3." in text_of(s, '[data-testid="wheel-help"]'))
        shoot(s, artifacts, "cosmetics-emotes")
        emote = next(e for e in wardrobe["emotes"] if e["id"] not in wheel)
        index = [e["id"] for e in wardrobe["emotes"]].index(emote["id"])
        s.script("document.querySelectorAll('[data-testid=emote-put]')[arguments[0]].click()", index)
        wait_until("the wheel in cosmetics.json", lambda: (stored_loadout(app).get("wheel") or [None] * 3)[2] == emote["id"])
        expected = list(wheel)
        expected[2] = emote["id"]
        check(stored_loadout(app)["wheel"] == expected, f"putting {emote['id']} in slot 3 stores the wheel with it there")
        wait_until("the slot label", lambda: texts(s, '[data-testid="wheel-slot"]')[2] == f"3 {emote['name']}")
        check(lambda: not any(pressed(s, '[data-testid="wheel-slot"]')), "the slot choice clears after the save")
        show_failed_task(s)
        check_clear_of_dock(s, {"Put in slot": '[data-testid="emote-put"]'})
        shoot(s, artifacts, "cosmetics-emotes-dock")
        dismiss_failed_task(s)


# ---- support ----------------------------------------------------------------------

def case_support(binary, artifacts):
    with launcher_on_fakes(binary, player="Steve") as app:
        if app is None:
            return SKIP
        s = app.session
        answers = {"next": (500, {"error": "Reports are paused for maintenance"})}
        app.fake.answer("POST", "/v1/support", lambda _req: answers["next"])
        folder = os.path.join(app.home, "instances", "quilty")
        os.makedirs(folder)
        with open(os.path.join(folder, "instance.json"), "w", encoding="utf-8") as f:
            json.dump({"id": "quilty", "name": "Quilty", "gameVersion": "1.21.1", "loader": "quilt", "memoryMb": 2048,
                       "created": 1700000000}, f)
        reload(s)
        go(s, "support")
        s.wait_for('[data-testid="support-form"]')
        record_toasts(s)
        info = s.invoke("system_info")["ok"]
        attached = f"Attached automatically: v{info['version']} · {info['os']} {info['arch']} · Steve · 1.21.1 (quilt)"
        check(lambda: text_of(s, '[data-testid="support-attached"]') == attached,
              f"the attached line names the player and the Quilt instance ({attached})")
        shoot(s, artifacts, "support")
        show_failed_task(s)
        check_clear_of_dock(s, {"Send message": '[data-testid="support-send"]'})
        shoot(s, artifacts, "support-dock")
        dismiss_failed_task(s)

        set_value(s, '[data-testid="support-title"]', "ab  ")
        set_value(s, '[data-testid="support-message"]', "The game closes when I open the wardrobe.")
        s.click('[data-testid="support-send"]')
        wait_recorded(s, "Please enter a short title (at least 3 characters).")
        check(app.fake.bodies_of("POST", "/v1/support") == [], "a short subject is refused before anything is sent")

        set_value(s, '[data-testid="support-title"]', "  Crash when opening Wardrobe ")
        set_value(s, '[data-testid="support-contact"]', "steve#0001")
        s.click('[data-testid="support-send"]')
        wait_recorded(s, "Reports are paused for maintenance")
        check(lambda: s.script("return document.querySelector('[data-testid=support-title]').value") == "  Crash when opening Wardrobe ",
              "a refused report keeps what was typed")
        answers["next"] = (503, None)
        s.click('[data-testid="support-send"]')
        wait_recorded(s, "Could not send report")
        check(True, "an error reply without JSON shows the plain failure text")
        shoot(s, artifacts, "support-failed")

        answers["next"] = (200, {"id": "PB-4821"})
        s.click('[data-testid="support-cat-support"]')
        s.click('[data-testid="support-send"]')
        s.wait_for('[data-testid="support-sent"]')
        check(lambda: "Message received (Ref: #PB-4821)" in text_of(s, '[data-testid="support-sent"]'), "the reference shows after sending")
        wait_recorded(s, "Sent! Reference #PB-4821")
        sent = json.loads(app.fake.bodies_of("POST", "/v1/support")[-1])
        check(list(sent) == ["category", "title", "message", "contact", "username", "launcherVersion", "os", "instance"],
              "the report's keys go out in their order")
        check(sent == {"category": "support", "title": "Crash when opening Wardrobe",
                       "message": "The game closes when I open the wardrobe.", "contact": "steve#0001", "username": "Steve",
                       "launcherVersion": info["version"], "os": f"{info['os']} {info['arch']}", "instance": "1.21.1 (quilt)"},
              f"the backend receives the trimmed report with the launcher details ({sent})")
        check(lambda: s.script("return document.querySelector('[data-testid=support-title]').value") == ""
              and s.script("return document.querySelector('[data-testid=support-contact]').value") == "steve#0001",
              "after sending the subject is emptied and the contact stays")
        shoot(s, artifacts, "support-sent")


# ---- about ------------------------------------------------------------------------

def case_about(binary, artifacts):
    with launcher_on_fakes(binary, prepare_desktop=fake_handlers) as app:
        if app is None:
            return SKIP
        s = app.session
        go(s, "about")
        s.wait_for('[data-testid="about-page"]')
        info = s.invoke("system_info")["ok"]
        version = info["version"][:-2] if info["version"].endswith(".0") else info["version"]
        check(lambda: text_of(s, '[data-testid="about-version"]') == f"Version {version} - {info['os']} {info['arch']}",
              "the hero names version and platform")
        check(lambda: text_of(s, '[data-testid="about-data-dir"]') == info["dataDir"], "the support block names the data folder")
        shoot(s, artifacts, "about")
        for round in (1, 2):
            s.click('[data-testid="about-whatsnew"]')
            s.wait_for('[data-testid="whatsnew-dialog"]')
            if round == 1:
                check(lambda: len(texts(s, ".whatsnew-list li")) > 0, "What's new shows the release notes of this version")
                shoot(s, artifacts, "about-whatsnew")
            s.click('[data-testid="whatsnew-ok"]')
            wait_until("the dialog closed", lambda: not s.find('[data-testid="whatsnew-dialog"]'))
        check(True, "closing What's new lets the button open it again")
        s.click('[data-testid="about-modrinth"]')
        wait_until("the browser", lambda: "https://modrinth.com/" in opened(app))
        check(True, "the Modrinth credit opens the site in the browser")
        s.click('[data-testid="about-open-data"]')
        wait_until("the file manager", lambda: any(line.rstrip("/") == app.home.rstrip("/") for line in opened(app)))
        check(True, "Open data folder opens the data folder")
        s.click('[data-testid="about-support"]')
        s.wait_for('[data-testid="support-page"]')
        check(True, "Report a bug / Support leads to the support page")


# ---- Microsoft sign-in and skins against the fake services --------------------------

PROFILE_ID = "5f3c2b1a9e8d4c7b6a5f4e3d2c1b0a99"
USER_CODE = "PBHN-7Q2X"
VERIFY_AT = "https://www.microsoft.com/link"
TEXTURE = "https://textures.minecraft.net/texture/e2e0uploaded"

# The web view has no test routing of its own: an outside picture would be
# fetched from the internet. This guard swaps every http(s) picture address
# before it is set, records it, and gives the texture host a skin made here
# (arguments[0]) and anything else (the player heads) a plain picture (arguments[1]).
GUARD_OUTSIDE_PICTURES = """
const [skin, blank] = arguments;
window.__outside = [];
const swap = (v) => {
  const s = String(v);
  if (!/^https?:/i.test(s)) return v;
  window.__outside.push(s);
  return s.startsWith('https://textures.minecraft.net/') ? skin : blank;
};
const src = Object.getOwnPropertyDescriptor(HTMLImageElement.prototype, 'src');
Object.defineProperty(HTMLImageElement.prototype, 'src', {
  configurable: true, get() { return src.get.call(this); }, set(v) { src.set.call(this, swap(v)); } });
const setAttribute = Element.prototype.setAttribute;
Element.prototype.setAttribute = function (name, value) {
  if (this instanceof HTMLImageElement && String(name).toLowerCase() === 'src') value = swap(value);
  return setAttribute.call(this, name, value);
};"""


class FakeMicrosoft:
    """The Microsoft identity platform, Xbox Live and the Minecraft services as
    one stand-in: the device-code answer (`token` = "pending", "declined" or
    "ok") and the profile's skin are the test's to set."""

    def __init__(self, fake):
        self.token = "pending"
        self.skin = None  # (texture address, slim)
        self.refuse_upload = False
        self.fake = fake
        fake.answer("POST", "/consumers/oauth2/v2.0/devicecode", lambda _r: (200, {
            "device_code": "dc-e2e", "user_code": USER_CODE, "verification_uri": VERIFY_AT, "expires_in": 900,
            "interval": 1, "message": f"To sign in, open {VERIFY_AT} and enter the code {USER_CODE}."}))
        fake.answer("POST", "/consumers/oauth2/v2.0/token", lambda _r: {
            "pending": (400, {"error": "authorization_pending"}),
            "declined": (400, {"error": "authorization_declined"}),
            "ok": (200, {"access_token": "ms-access", "refresh_token": "ms-refresh", "expires_in": 3600})}[self.token])
        fake.answer("POST", "/user/authenticate", lambda _r: (200, {
            "Token": "xbl-token", "DisplayClaims": {"xui": [{"uhs": "4242"}]}}))
        fake.answer("POST", "/xsts/authorize", lambda _r: (200, {
            "Token": "xsts-token", "DisplayClaims": {"xui": [{"uhs": "4242", "xid": "2535400000000001"}]}}))
        fake.answer("POST", "/authentication/login_with_xbox", lambda _r: (200, {"access_token": "mc-access", "expires_in": 86400}))
        fake.answer("GET", "/minecraft/profile", lambda _r: (200, self.services_profile()))
        fake.answer("GET", f"/session/minecraft/profile/{PROFILE_ID}", lambda _r: (200, self.session_profile()))
        fake.answer("POST", "/minecraft/profile/skins", self.upload)
        fake.answer("DELETE", "/minecraft/profile/skins/active", self.reset)

    def services_profile(self):
        skins = [{"id": "s1", "state": "ACTIVE", "url": self.skin[0], "variant": "SLIM" if self.skin[1] else "CLASSIC"}] if self.skin else []
        return {"id": PROFILE_ID, "name": "PebbleFan", "skins": skins, "capes": []}

    def session_profile(self):
        textures = {"SKIN": {"url": self.skin[0], **({"metadata": {"model": "slim"}} if self.skin[1] else {})}} if self.skin else {}
        value = base64.b64encode(json.dumps({"profileId": PROFILE_ID, "textures": textures}).encode()).decode()
        return {"id": PROFILE_ID, "name": "PebbleFan", "properties": [{"name": "textures", "value": value}]}

    def upload(self, request):
        if request.headers.get("Authorization") != "Bearer mc-access":
            return 401, {"error": "unauthorized"}
        if self.refuse_upload:
            return 400, {"errorMessage": "Could not validate image data"}
        self.skin = (TEXTURE, b'name="variant"' in request.body and b"slim" in request.body)
        return 200, self.services_profile()

    def reset(self, request):
        if request.headers.get("Authorization") != "Bearer mc-access":
            return 401, {"error": "unauthorized"}
        self.skin = None
        return 200, self.services_profile()


def start_keyring(app):
    """A gnome-keyring of this case's own on the test's D-Bus session, where the
    launcher keeps the refresh token; None when there is none to start."""
    if not os.environ.get("DBUS_SESSION_BUS_ADDRESS"):
        return None
    home = os.path.join(app.tmp, "keyring")
    env = dict(os.environ, HOME=home, XDG_DATA_HOME=os.path.join(home, "data"), XDG_RUNTIME_DIR=os.path.join(home, "run"))
    os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700)
    try:
        daemon = subprocess.Popen(["gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"],
                                  env=env, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    except OSError:
        return None
    daemon.stdin.write(b"pw")
    daemon.stdin.close()
    app.procs.insert(0, daemon)  # ended with the launcher
    return daemon


def sign_in_dialog(s):
    """Starts the sign-in from the keyboard and waits for the code."""
    s.wait_for('[data-testid="accounts-signin"]')
    s.script("document.querySelector('[data-testid=accounts-signin]').focus()")
    s.press(ENTER)
    s.wait_for('[data-testid="device-code"]')


def case_microsoft(binary, artifacts):
    with launcher_on_fakes(binary, prepare_desktop=fake_handlers) as app:
        if app is None:
            return SKIP
        if not start_keyring(app):
            print("skip - no D-Bus session for a keyring (run under dbus-run-session)")
            return SKIP
        s = app.session
        ms = FakeMicrosoft(app.fake)
        settings = s.invoke("get_settings")["ok"]
        check("ok" in s.invoke("save_settings", {"s": dict(settings, microsoftClientId="e2e-client")}), "a client id is set")
        reload(s)
        s.script(GUARD_OUTSIDE_PICTURES, data_url(skin_png()), data_url(png_bytes(8, 8)))
        record_toasts(s)
        go(s, "accounts")

        sign_in_dialog(s)
        check(lambda: text_of(s, '[data-testid="device-code"]') == USER_CODE, "the dialog shows the code")
        check(lambda: text_of(s, ".modal-body b") == VERIFY_AT, "the dialog names the address in bold")
        wait_until("the browser", lambda: VERIFY_AT in opened(app))
        check(True, "the verification address opens in the browser")
        s.click('[data-testid="device-copy"]')
        # The page may not read the clipboard back; a failed write would show an error toast.
        check(not texts(s, '[data-testid="toast-error"] .dock-text'), "Copy code writes the code without an error")
        s.script("document.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape', bubbles: true}));"
                 "window.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape'}))")
        s.click('.modal [aria-label="Close"]')
        check(lambda: text_of(s, '[data-testid="device-code"]') == USER_CODE, "Escape and the close button leave the code dialog open")
        shoot(s, artifacts, "signin-code")
        ms.token = "declined"
        wait_recorded(s, "Sign-in was cancelled.")
        wait_until("the dialog gone", lambda: not s.find('[data-testid="device-code"]'))
        check(s.invoke("list_accounts")["ok"]["accounts"] == [], "a declined sign-in adds no account")
        check(lambda: focused_testid(s) == "accounts-signin", "when the code dialog ends the sign-in button has the focus again")

        ms.token = "pending"
        sign_in_dialog(s)
        ms.token = "ok"
        wait_recorded(s, "Signed in with Microsoft")
        wait_until("the account row", lambda: texts(s, ".account-name") == ["PebbleFan"])
        check(lambda: focused_testid(s) == "accounts-signin", "after signing in the sign-in button has the focus again")
        check(lambda: text_of(s, '[data-testid="skin-card"] h3') == "Skin for PebbleFan", "the new account is active with its skin card")
        wait_until("the default skin", lambda: text_of(s, '[data-testid="skin-card"] .small.faint') == "Default skin")
        check(lambda: s.script("return document.querySelector('[data-testid=skin-reset]').disabled"),
              "a profile without a skin shows the default and cannot be reset")
        shoot(s, artifacts, "accounts-microsoft")

        skin = os.path.join(app.tmp, "skin.png")
        with open(skin, "wb") as f:
            f.write(skin_png())
        got = s.invoke("upload_skin", {"accountId": f"msa-{PROFILE_ID}", "path": skin, "slim": True})
        check(got.get("ok", {}).get("url") == TEXTURE, f"the upload answers the profile's new skin ({got})")
        body = app.fake.bodies_of("POST", "/minecraft/profile/skins")[-1]
        check(b'name="variant"' in body and b"slim" in body and skin_png() in body,
              "the profile service receives the file with the slim variant")
        go(s, "home")
        go(s, "accounts")
        wait_until("the uploaded skin drawn", lambda: painted(s))
        check(lambda: TEXTURE in s.script("return window.__outside"), "the card draws the skin from the profile's texture address")
        check(lambda: s.script("return document.querySelector('[data-testid=skin-card] [role=switch]')?.getAttribute('aria-checked')") == "true",
              "the slim model follows the profile")
        shoot(s, artifacts, "accounts-microsoft-skin")

        s.click('[data-testid="skin-reset"]')
        wait_recorded(s, "Skin reset")
        wait_until("the default skin again", lambda: text_of(s, '[data-testid="skin-card"] .small.faint') == "Default skin")
        check(ms.skin is None and ("DELETE", "/minecraft/profile/skins/active") in app.fake.seen,
              "Reset to default removes the skin from the profile")
        ms.refuse_upload = True
        refused = s.invoke("upload_skin", {"accountId": f"msa-{PROFILE_ID}", "path": skin, "slim": False})
        check(refused == {"err": "Mojang refused the skin (HTTP 400)"} and ms.skin is None,
              f"a skin the profile service refuses answers its status and changes nothing ({refused})")


def skin_png():
    return png_bytes(64, 64)


def data_url(png):
    return "data:image/png;base64," + base64.b64encode(png).decode()


CASES = {"accounts": case_accounts, "screenshots": case_screenshots, "cosmetics": case_cosmetics,
         "support": case_support, "about": case_about, "microsoft": case_microsoft}
