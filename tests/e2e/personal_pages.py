"""End-to-end cases of the accounts page with its skin card, and of the
screenshots page. The launcher reaches only the local stand-ins of fakes.py."""
import os

from fakes import png_bytes
from play_pages import check, go, launcher_on_fakes, reload, set_value, shoot, text_of, texts, wait_toast
from webdriver import wait_until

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
        for name in ("Alex", "Nova"):
            s.click('[data-testid="accounts-offline"]')
            set_value(s, '[data-testid="offline-name"]', name)
            s.click('[data-testid="offline-add"]')
            wait_toast(s, f"Added offline profile {name}")
        check(lambda: texts(s, ".account-name") == ["Alex", "Nova"], "both offline profiles are listed in store order")
        check(lambda: active_name(s) == "Nova", "the newest profile is the active one")
        s.click('[data-testid="accounts-offline"]')
        set_value(s, '[data-testid="offline-name"]', "no")
        check(s.script("return document.querySelector('[data-testid=offline-add]').disabled"),
              "a two-letter name leaves Add profile disabled")
        shoot(s, artifacts, "accounts-offline-dialog")
        s.click('.modal-foot .btn.ghost')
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
        wait_until("the skin drawn from the local file", lambda: painted(s), timeout=30)
        check(True, "the skin preview draws the kept skin through the asset scheme")
        shoot(s, artifacts, "accounts")

        for _ in range(2):
            s.click('[data-testid="account-remove"]')
            check(lambda: text_of(s, ".modal-head h2") == "Remove account?", "removing asks first")
            s.click('[data-testid="confirm-ok"]')
            wait_until("the row gone", lambda: s.script("return !document.querySelector('.modal')"))
        wait_until("the empty state", lambda: text_of(s, ".empty-state h3") == "No accounts yet")
        check(True, "after the last removal the empty state shows again")


def prepare_shots(home, count):
    for inst, name in (("alpha", "Alpha"), ("beta", "Beta")):
        folder = os.path.join(home, "instances", inst)
        os.makedirs(os.path.join(folder, ".minecraft", "screenshots"))
        with open(os.path.join(folder, "instance.json"), "w", encoding="utf-8") as f:
            f.write('{"id": "%s", "name": "%s", "gameVersion": "1.21.1", "loader": "vanilla", "memoryMb": 2048, "created": 1700000000}' % (inst, name))
    picture = png_bytes(32, 18)
    for i in range(count):
        path = os.path.join(home, "instances", "alpha", ".minecraft", "screenshots", f"2026-01-{1 + i % 28:02d}_{i:04d}.png")
        with open(path, "wb") as f:
            f.write(picture)
        os.utime(path, (1_760_000_000 + i, 1_760_000_000 + i))


def case_screenshots(binary, artifacts):
    count = 2000
    with launcher_on_fakes(binary) as app:
        if app is None:
            return SKIP
        s = app.session
        prepare_shots(app.home, count)
        reload(s)
        go(s, "screenshots")
        wait_until("the gallery", lambda: s.script("return document.querySelectorAll('[data-testid=shot]').length") == count,
                   timeout=60)
        check(True, f"{count} screenshots are listed at once")
        first = s.script("return document.querySelector('[data-testid=shot] img').alt")
        check(first == f"2026-01-{1 + (count - 1) % 28:02d}_{count - 1:04d}.png", f"the newest is first ({first})")
        check(s.script("return Array.from(document.querySelectorAll('[data-testid=shot] img')).every(i => i.loading === 'lazy')"),
              "every tile loads lazily")
        wait_until("the first picture loaded", lambda: s.script(
            "const i = document.querySelector('[data-testid=shot] img'); return i.complete && i.naturalWidth === 32"))
        check(True, "the first picture is served through the asset scheme")
        shoot(s, artifacts, "screenshots")
        set_value(s, '[data-testid="shots-filter"]', "beta")
        check(lambda: text_of(s, ".empty-state h3") == "No screenshots yet", "an instance without screenshots shows the empty state")
        shoot(s, artifacts, "screenshots-empty")
        set_value(s, '[data-testid="shots-filter"]', "alpha")
        s.click('[data-testid="shot"]')
        s.wait_for('[data-testid="lightbox"]')
        shoot(s, artifacts, "screenshot-large")
        s.click('[data-testid="shot-delete"]')
        check(lambda: first in (text_of(s, ".modal-body") or ""), "deleting asks first, naming the file")
        shoot(s, artifacts, "screenshot-delete")
        s.click('[data-testid="confirm-ok"]')
        wait_until("one fewer", lambda: s.script("return document.querySelectorAll('[data-testid=shot]').length") == count - 1,
                   timeout=60)
        gone = os.path.join(app.home, "instances", "alpha", ".minecraft", "screenshots", first)
        check(not os.path.exists(gone), "the confirmed deletion removes the file")


CASES = {"accounts": case_accounts, "screenshots": case_screenshots}
