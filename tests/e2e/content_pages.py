"""End-to-end cases of the content pages: the catalogue browser, the project
dialog, the Modpacks page and the import dialog, against a local stand-in of
the catalogue (fakes.py)."""
import hashlib
import io
import json
import os
import zipfile

from play_pages import (SKIP, check, check_clear_of_dock, dismiss_failed_task, go, launcher_on_fakes, set_value, shoot,
                        show_failed_task, text_of, texts, wait_toast)
from webdriver import ENTER, PATIENCE, desktop_home, wait_until

HOSTILE_BODY = "\n".join([
    "# Hostile",
    "<script>window.__owned = 'script'</script>",
    "<img src=\"https://images.example.net/missing.png\" onerror=\"window.__owned = 'onerror'\">",
    "[click me](javascript:window.__owned='link')",
    "Plain words stay.",
])


GAME = "1.21.11"


def wait(what, fn, timeout=PATIENCE):
    return wait_until(what, fn, timeout)
PACK_ID = "M0000001"


def projects(count=45):
    return [{"project_id": f"P{n:07d}", "slug": f"project-{n}", "title": f"Project {n}", "author": "maker",
             "description": f"Description of project {n}", "icon_url": None, "downloads": 1000 * n,
             "follows": n, "date_modified": "2026-01-01T00:00:00Z", "display_categories": ["magic", "utility"],
             "project_type": "mod"} for n in range(1, count + 1)]


def other_hits():
    """A data pack and a modpack beside the mods."""
    return [{"project_id": "D0000001", "slug": "valley-tweaks", "title": "Valley Tweaks", "author": "maker",
             "description": "Gentler valleys", "icon_url": None, "downloads": 500, "follows": 5,
             "date_modified": "2026-01-01T00:00:00Z", "display_categories": ["worldgen"], "project_type": "datapack"},
            {"project_id": PACK_ID, "slug": "fancy-pack", "title": "Fancy Pack", "author": "maker",
             "description": "A small pack of fancy mods", "icon_url": None, "downloads": 90000, "follows": 300,
             "date_modified": "2026-01-01T00:00:00Z", "display_categories": ["adventure", "magic"],
             "project_type": "modpack"}]


def type_facet(facets):
    return next((f.split(":", 1)[1] for group in facets for f in group if f.startswith("project_type:")), "mod")


def serve_catalogue(fake):
    """A catalogue of 45 mods, a data pack and a modpack; every search is
    recorded with its facets, index and page, every hash lookup with its digests."""
    hits = projects() + other_hits()
    searches = []
    known = {}  # SHA-512 -> the catalogue's version record

    def search(query):
        one = lambda name, default: query.get(name, [default])[0]  # noqa: E731
        searches.append({"query": one("query", ""), "facets": json.loads(one("facets", "[]")), "index": one("index", ""),
                         "offset": int(one("offset", "0")), "limit": int(one("limit", "20"))})
        kind = type_facet(searches[-1]["facets"])
        found = [h for h in hits if searches[-1]["query"].lower() in h["title"].lower() and h["project_type"] == kind]
        offset, limit = searches[-1]["offset"], searches[-1]["limit"]
        return {"hits": found[offset:offset + limit], "offset": offset, "limit": limit, "total_hits": len(found)}

    fake.handle("/v2/search", search)
    for h in hits:
        kind = h["project_type"]
        fake.json(f"/v2/project/{h['project_id']}", {
            "id": h["project_id"], "slug": h["slug"], "title": h["title"], "description": h["description"],
            "icon_url": h["icon_url"], "downloads": h["downloads"], "followers": h["follows"], "updated": "2026-01-01T00:00:00Z",
            "license": {"id": "MIT"}, "client_side": "required", "server_side": "optional",
            "loaders": ["datapack"] if kind == "datapack" else ["fabric"],
            "categories": h["display_categories"], "project_type": kind, "body": HOSTILE_BODY,
            "gallery": [{"url": "https://images.example.net/x.png", "title": "Elsewhere"}]})
        if kind == "modpack":
            versions = [pack_version(fake, h, n, known) for n in (2, 1)]
        elif kind == "datapack":
            versions = [version_record(h, 1, "release", fake, loaders=["datapack"], ext="zip")]
        else:
            versions = [version_record(h, n, vtype, fake) for n, vtype in ((2, "beta"), (1, "release"))]
        if h["project_id"] == "P0000001":  # its release needs project 2
            versions[1]["dependencies"] = [{"project_id": "P0000002", "version_id": None, "dependency_type": "required"}]
        fake.json(f"/v2/project/{h['project_id']}/version", versions)
        for v in versions:
            fake.json(f"/v2/version/{v['id']}", v)
            known[v["files"][0]["hashes"]["sha512"]] = v
    lookups = []

    def by_hashes(body):
        lookups.append(body)
        return {h: known[h] for h in body["hashes"] if h in known}

    fake.handle_post("/v2/version_files", by_hashes)
    return searches, lookups, known


def served_file(fake, path, body, kind="application/java-archive"):
    """`body` served from the catalogue's file host at `path`: its address and digests."""
    fake.file(path, body, kind)
    return {"url": f"https://cdn.modrinth.com{path}", "size": len(body),
            "hashes": {"sha1": hashlib.sha1(body).hexdigest(), "sha512": hashlib.sha512(body).hexdigest()}}


def version_record(hit, n, kind, fake, loaders=("fabric",), ext="jar"):
    """A version of `hit` whose file the stand-in serves from the catalogue's file host."""
    vid = f"{hit['project_id']}V{n}"  # P0000001V1: one name space for every project's versions
    name = f"{hit['slug']}-{n}.{ext}"
    served = served_file(fake, f"/data/{hit['project_id']}/versions/{vid}/{name}", f"{ext} of {vid}".encode())
    return {"id": vid, "project_id": hit["project_id"], "name": f"{hit['title']} {kind} {n}", "version_number": f"1.{n}.0",
            "version_type": kind, "loaders": list(loaders), "game_versions": [GAME], "downloads": 10,
            "date_published": "2026-01-01T00:00:00Z", "dependencies": [],
            "files": [dict(served, filename=name, primary=True)]}


def mrpack(name, version, files, overrides):
    """A Modrinth pack file: its index and its override files."""
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w") as z:
        z.writestr("modrinth.index.json", json.dumps({
            "formatVersion": 1, "game": "minecraft", "versionId": version, "name": name, "summary": None,
            "files": files, "dependencies": {"minecraft": GAME, "fabric-loader": "0.17.3"}}))
        for path, body in overrides.items():
            z.writestr(f"overrides/{path}", body)
    return out.getvalue()


def pack_version(fake, hit, n, known):
    """Version {n}.0.0 of the modpack: a .mrpack holding mods/fancy-core-{n}.jar (known
    to the catalogue by its hash) and, in version 2 only, mods/fancy-extra-2.jar (unknown),
    plus config/fancy.toml as an override."""
    files = []
    for mod in [f"fancy-core-{n}.jar"] + (["fancy-extra-2.jar"] if n == 2 else []):
        served = served_file(fake, f"/data/F0000001/versions/F{n}/{mod}", f"{mod} body".encode())
        files.append({"path": f"mods/{mod}", "hashes": served["hashes"], "downloads": [served["url"]],
                      "fileSize": served["size"]})
        if mod.startswith("fancy-core"):
            known[served["hashes"]["sha512"]] = {"id": f"F{n}", "project_id": "F0000001", "name": f"Fancy Core {n}",
                                                 "version_number": f"{n}.0", "files": []}
    body = mrpack("Fancy Pack", f"{n}.0.0", files, {"config/fancy.toml": f"version = {n}\n"})
    vid = f"MV{n}"
    served = served_file(fake, f"/data/{hit['project_id']}/versions/{vid}/fancy-pack-{n}.mrpack", body,
                         "application/x-modrinth-modpack+zip")
    return {"id": vid, "project_id": hit["project_id"], "name": f"Fancy Pack {n}.0.0", "version_number": f"{n}.0.0",
            "version_type": "release", "loaders": ["fabric"], "game_versions": [GAME], "downloads": 100,
            "date_published": "2026-01-01T00:00:00Z", "dependencies": [],
            "files": [dict(served, filename=f"fancy-pack-{n}.mrpack", primary=True)]}


def wait_installed(s, label):
    """Waits for the main button to read `label`; an error toast on the way ends the wait with its text."""
    def done():
        failed = texts(s, '[data-testid="toast-error"] .dock-text')
        if failed:
            raise AssertionError(f"the install failed: {failed}")
        return text_of(s, '[data-testid="project-install"]') == label
    wait(label, done)


def check_install(s, artifacts):
    """Project 1 installs with its required dependency, project 2; its button then offers a reinstall."""
    set_value(s, '[data-testid="browse-search"]', "Project 1")
    wait("the search for project 1", lambda: text_of(s, '[data-testid="browse-total"]') == "11 results")
    s.click('[data-testid="search-hit"]')
    wait("the versions", lambda: text_of(s, '[data-testid="project-install"]') == "Install 1.1.0")
    s.click('[data-testid="project-install"]')
    wait_installed(s, "Reinstall 1.1.0")
    content = s.invoke("list_instances")["ok"][0]["content"]
    check(sorted(c.get("projectId") for c in content) == ["P0000001", "P0000002"],
          f"the mod and its dependency are installed ({[c['filename'] for c in content]})")
    shoot(s, artifacts, "project-installed")
    s.click('.modal-head button[aria-label="Close"]')
    wait("the Installed chip", lambda: "Installed" in (text_of(s, '[data-testid="search-hit"]') or ""))
    check(True, "the hit shows Installed")


def hit_titles(s):
    return texts(s, '[data-testid="search-hit"] .hit-title')


def pager(s):
    return text_of(s, '[data-testid="pager"] span')


def click_text(s, css, text):
    s.script("const [css, text] = arguments;"
             "Array.from(document.querySelectorAll(css)).find(e => e.textContent === text).click()", css, text)


def check_browser(s, searches, artifacts):
    go(s, "mods")
    wait("the first page", lambda: len(hit_titles(s)) == 20)
    check(lambda: pager(s) == "Page 1 of 3", "45 projects make three pages")
    check(searches[-1]["facets"] == [["project_type:mod"], ["versions:1.21.11"], ["categories:fabric"]],
          f"the search matches the instance ({searches[-1]['facets']})")
    shoot(s, artifacts, "content-browser")
    set_value(s, '[data-testid="browse-search"]', "Project 1")
    wait("the typed search", lambda: text_of(s, '[data-testid="browse-total"]') == "11 results")
    check(sum(1 for q in searches if q["query"].startswith("Project")) == 1, "the typed text is sent once, after the pause")
    set_value(s, '[data-testid="browse-search"]', "")
    wait("all projects again", lambda: text_of(s, '[data-testid="browse-total"]') == "45 results")
    click_text(s, ".catbtn", "magic")
    wait("the category search", lambda: ["categories:magic"] in searches[-1]["facets"]
               and text_of(s, '[data-testid="browse-total"]') == "45 results")
    set_value(s, '[data-testid="browse-sort"]', "downloads")
    wait("sorted by downloads", lambda: searches[-1]["index"] == "downloads")
    check(["categories:magic"] in searches[-1]["facets"], "a category becomes a facet")
    click_text(s, '[data-testid="pager"] button', "Next")
    wait("page 2", lambda: pager(s) == "Page 2 of 3" and hit_titles(s)[:1] == ["Project 21"])
    check(searches[-1]["offset"] == 20, "Next asks for the second page")
    s.click('[data-testid="search-hit"]')
    s.wait_for('[data-testid="project-dialog"]')
    return s


def check_project_dialog(s, artifacts):
    wait("the versions", lambda: "Install 1.1.0" in (text_of(s, '[data-testid="project-install"]') or ""))
    check(True, "the main button installs the newest release")
    dialog = s.script("""const d = document.querySelector('[data-testid=project-dialog]');
        return {scripts: d.querySelectorAll('script').length, links: d.querySelectorAll('a').length,
                handlers: d.querySelectorAll('[onerror]').length, text: d.textContent, owned: window.__owned || null}""")
    check(dialog["scripts"] == 0 and dialog["handlers"] == 0 and dialog["links"] == 0,
          f"the description holds no script, handler or link ({dialog['scripts']}, {dialog['handlers']}, {dialog['links']})")
    check("Plain words stay." in dialog["text"] and "click me" in dialog["text"], "the description's text is shown")
    check(dialog["owned"] is None, "nothing in the description ran")
    shoot(s, artifacts, "project-dialog")
    click_text(s, ".project-tabs .tab", "Gallery")
    wait("the gallery", lambda: text_of(s, '[data-testid="project-dialog"] > p') == "No screenshots.")
    check(s.script("return document.querySelectorAll('.gallery img, .markdown img').length") == 0,
          "an image from another host is not shown")
    s.script("document.querySelector('.project-tabs .tab:nth-child(3)').click()")
    wait("the versions tab", lambda: len(texts(s, '[data-testid="project-versions"] .version-row')) == 2)
    shoot(s, artifacts, "project-versions")
    check(s.script("return window.__owned || null") is None, "still nothing ran")
    s.click('.modal-head button[aria-label="Close"]')
    wait("the dialog closed", lambda: text_of(s, '[data-testid="project-dialog"]') is None)
    check(lambda: pager(s) == "Page 2 of 3" and hit_titles(s)[:1] == ["Project 21"], "the page survives the dialog")
    check(lambda: s.script("return document.querySelector('.catbtn.on').textContent") == "magic"
          and s.script("return document.querySelector('[data-testid=browse-sort]').value") == "downloads",
          "the category and the sort survive the dialog")


def check_datapack(s, app, artifacts, searches):
    """A data pack goes into the chosen world of the instance."""
    inst = s.invoke("list_instances")["ok"][0]
    world = os.path.join(app.home, "instances", inst["id"], ".minecraft", "saves", "Valley")
    os.makedirs(world)
    with open(os.path.join(world, "level.dat"), "wb") as f:
        f.write(b"level")
    set_value(s, '[data-testid="browse-search"]', "")
    click_text(s, ".browser-tabs .tab", "Datapacks")
    wait("the data pack", lambda: hit_titles(s) == ["Valley Tweaks"])
    check(searches[-1]["facets"] == [["project_type:datapack"], [f"versions:{GAME}"]],
          f"a data pack search carries the game version, no loader ({searches[-1]['facets']})")
    s.click('[data-testid="search-hit"]')
    wait("the world choice", lambda: texts(s, '[data-testid="project-world"] option') == ["Valley"])
    wait("the versions", lambda: text_of(s, '[data-testid="project-install"]') == "Install 1.1.0")
    shoot(s, artifacts, "project-datapack")
    s.click('[data-testid="project-install"]')
    wait_installed(s, "Reinstall 1.1.0")
    entry = next(c for c in s.invoke("list_instances")["ok"][0]["content"] if c.get("projectId") == "D0000001")
    check((entry["kind"], entry.get("world")) == ("datapack", "Valley"), f"the entry names its world ({entry})")
    check(os.path.exists(os.path.join(world, "datapacks", "valley-tweaks-1.zip")), "the file is in the world's datapacks")
    s.click('.modal-head button[aria-label="Close"]')


def instance_named(s, name):
    return next((i for i in s.invoke("list_instances")["ok"] if i["name"] == name), None)


def pack_files(app, inst_id, folder):
    path = os.path.join(app.home, "instances", inst_id, ".minecraft", folder)
    return sorted(os.listdir(path)) if os.path.isdir(path) else []


def read_text(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def check_modpack_install(s, app, artifacts, searches, lookups):
    """The browse view installs the modpack's newest version as a new instance."""
    go(s, "modpacks")
    click_text(s, '[data-testid="modpacks-page"] .page-actions .btn', "Browse modpacks")
    wait("the modpack", lambda: hit_titles(s) == ["Fancy Pack"])
    check(searches[-1]["facets"] == [["project_type:modpack"]], f"the modpack search has no instance filters ({searches[-1]})")
    check(lambda: text_of(s, '[data-testid="install-to"]') is None and text_of(s, '[data-testid="match-row"]') is None,
          "the modpack view has no target instance and no match switch")
    shoot(s, artifacts, "modpack-browse")
    s.click('[data-testid="search-hit"]')
    wait("the pack's versions", lambda: text_of(s, '[data-testid="project-install"]') == "Install 2.0.0")
    check(lambda: "Into" not in text_of(s, '[data-testid="project-dialog"] .project-side'), "a modpack names no target instance")
    s.click('[data-testid="project-install"]')
    wait_toast(s, "Installed Fancy Pack. It is ready on the Home page.")
    wait("its page", lambda: text_of(s, '[data-testid="inst-name"]') == "Fancy Pack")
    made = instance_named(s, "Fancy Pack")
    check((made["pack"]["projectId"], made["pack"]["versionId"], made["pack"]["versionNumber"]) == (PACK_ID, "MV2", "2.0.0"),
          f"the instance carries the pack's identity ({made['pack']})")
    check((made["gameVersion"], made["loader"], made["loaderVersion"]) == (GAME, "fabric", "0.17.3"),
          "the pack's game version and loader")
    check(pack_files(app, made["id"], "mods") == ["fancy-core-2.jar", "fancy-extra-2.jar"], "the pack's files are downloaded")
    config = os.path.join(app.home, "instances", made["id"], ".minecraft", "config", "fancy.toml")
    check(read_text(config) == "version = 2\n", "the overrides are copied")
    core = next(c for c in made["content"] if c["filename"] == "fancy-core-2.jar")
    check((core.get("projectId"), core["title"], core.get("fromPack")) == ("F0000001", "Fancy Core 2", True),
          f"the catalogue knows the core by its hash ({core})")
    check(len(lookups) == 1 and len(lookups[0]["hashes"]) == 2, "one hash lookup for the pack's two files")
    return made


def check_file_pack(s, app):
    """A pack file imported through the bridge (the page's own button needs the desktop's file
    chooser) is listed among the installed packs, without Versions: it has no catalogue project."""
    core = served_file(app.fake, "/data/L0000001/versions/L1/local-core.jar", b"local core")
    path = os.path.join(app.tmp, "local.mrpack")
    write(path, mrpack("Local Pack", "0.1", [{"path": "mods/local-core.jar", "hashes": core["hashes"],
                                              "downloads": [core["url"]], "fileSize": core["size"]}], {}))
    made = s.invoke("modpack_import", {"path": path})
    check("ok" in made and made["ok"]["pack"]["name"] == "Local Pack" and made["ok"]["pack"].get("projectId") is None,
          f"the pack file becomes an instance with a pack record and no project ({made.get('err') or made['ok']['pack']})")
    check(pack_files(app, made["ok"]["id"], "mods") == ["local-core.jar"], "its file is downloaded")
    go(s, "modpacks")
    cards = lambda: s.script("return Array.from(document.querySelectorAll('[data-testid=pack-card]')).map(c =>"  # noqa: E731
                             " [c.querySelector('.inst-card-name').textContent, !!c.querySelector('.inst-card-foot button')])")
    check(lambda: sorted(cards()) == [["Fancy Pack", True], ["Local Pack", False]],
          "both packs are listed; only the catalogue's has Versions")


def check_pack_switch(s, app, artifacts, made):
    """The versions dialog switches the pack to 1.0.0 in place; the player's own world and mod stay."""
    game = os.path.join(app.home, "instances", made["id"], ".minecraft")
    os.makedirs(os.path.join(game, "saves", "Home"))
    with open(os.path.join(game, "mods", "mine.jar"), "wb") as f:
        f.write(b"my own mod")
    go(s, "modpacks")
    wait("the pack card", lambda: texts(s, '[data-testid="pack-card"] .inst-card-name') == ["Fancy Pack"])
    s.click('[data-testid="pack-card"] .inst-card-foot button')
    wait("the pack's versions", lambda: texts(s, '[data-testid="pack-versions"] .version-name') == ["2.0.0", "1.0.0"])
    rows = lambda: s.script("return Array.from(document.querySelectorAll('[data-testid=pack-versions] .version-row'))"  # noqa: E731
                            ".map(r => r.querySelector('.chip, button').textContent)")
    check(lambda: rows() == ["Installed", "Switch"], "the installed version is marked, the other offers Switch")
    check(lambda: text_of(s, '[data-testid="instance-page"]') is None, "Versions opens only the dialog")
    shoot(s, artifacts, "pack-versions")
    click_text(s, '[data-testid="pack-versions"] button', "Switch")
    wait_toast(s, "Fancy Pack is now on 1.0.0")
    after = instance_named(s, "Fancy Pack")
    check((after["id"], after["pack"]["versionId"], after["pack"]["versionNumber"]) == (made["id"], "MV1", "1.0.0"),
          f"the same instance now carries version 1.0.0 ({after['pack']})")
    check(pack_files(app, made["id"], "mods") == ["fancy-core-1.jar", "mine.jar"],
          f"the old pack files are replaced, the player's mod stays ({pack_files(app, made['id'], 'mods')})")
    check(read_text(os.path.join(game, "config", "fancy.toml")) == "version = 1\n", "the overrides of 1.0.0 are copied")
    check(os.path.isdir(os.path.join(game, "saves", "Home")), "the player's world stays")
    wait("the card's version", lambda: texts(s, '[data-testid="pack-card"] .small') == ["Fancy Pack 1.0.0"])
    check(lambda: text_of(s, '[data-testid="pack-versions"]') is None, "the dialog closes")
    middles = s.script("return Array.from(document.querySelectorAll('[data-testid=pack-card] .inst-card-foot > *'))"
                       ".map(e => { const r = e.getBoundingClientRect(); return Math.round(r.top + r.height / 2); })")
    check(len(middles) == 2 and abs(middles[0] - middles[1]) <= 1, f"the file count lines up with Versions ({middles})")
    shoot(s, artifacts, "modpacks-installed")


def write(path, body):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb" if isinstance(body, bytes) else "w") as f:
        f.write(body)


def other_launchers(data, _config, scratch):
    """Sample folders of the other launchers: the ones that live in HOME and the
    ones under the XDG data folder. The launcher runs with these as its only
    HOME and data folder."""
    home = desktop_home(scratch)
    prism = os.path.join(data, "PrismLauncher", "instances", "Skyblock")  # Fabric 1.21.11, a world and settings, no mods
    write(os.path.join(prism, "mmc-pack.json"), json.dumps({"formatVersion": 1, "components": [
        {"uid": "net.minecraft", "version": GAME}, {"uid": "net.fabricmc.fabric-loader", "version": "0.17.3"}]}))
    write(os.path.join(prism, ".minecraft", "saves", "Island", "level.dat"), b"level")
    write(os.path.join(prism, ".minecraft", "options.txt"), "fov:0.5\n")
    official = os.path.join(home, ".minecraft")
    write(os.path.join(official, "options.txt"), "fov:0.6\n")
    os.makedirs(os.path.join(official, "versions", GAME))
    profile_dir = os.path.join(home, "games", "fabric")
    write(os.path.join(profile_dir, "saves", "Meadow", "level.dat"), b"level")
    write(os.path.join(official, "launcher_profiles.json"), json.dumps({"profiles": {
        "a": {"name": "Fabric profile", "gameDir": profile_dir, "lastVersionId": f"fabric-loader-0.17.3-{GAME}"},
        "b": {"name": "Latest release", "lastVersionId": "latest-release"}}}))
    write(os.path.join(home, ".tlauncher", "legacy", "Minecraft", "game", "home", "Classic", "options.txt"), "fov:0.7\n")
    modded = os.path.join(home, "curseforge", "minecraft", "Instances", "Modded")  # one mod the catalogue knows, one it does not
    write(os.path.join(modded, "minecraftinstance.json"), json.dumps({"gameVersion": GAME, "baseModLoader": {"name": "fabric-0.17.3"}}))
    write(os.path.join(modded, "mods", "known.jar"), b"jar of P0000005V1")
    write(os.path.join(modded, "mods", "unknown.jar"), b"a mod of my own")
    speedy = os.path.join(data, "ModrinthApp", "profiles", "Speedy")
    write(os.path.join(speedy, "profile.json"), json.dumps({"metadata": {
        "game_version": GAME, "loader": "quilt", "loader_version": {"id": "0.29.0"}}}))
    write(os.path.join(speedy, "resourcepacks", "pack.zip"), b"zip")
    write(os.path.join(data, ".fernbrook", "instances", "Old", "config", "x.txt"), "x")


CANDIDATES = [
    ["Minecraft Launcher", ".minecraft", f"Vanilla {GAME}"],
    ["Minecraft Launcher", "Fabric profile", f"Fabric {GAME}"],
    ["TLauncher", "Classic", "Version unknown"],
    ["Fernbrook", "Old", "Version unknown"],
    ["Prism Launcher", "Skyblock", f"Fabric {GAME} (0.17.3)"],
    ["CurseForge", "Modded", f"Fabric {GAME} (0.17.3)"],
    ["Modrinth App", "Speedy", f"Quilt {GAME} (0.29.0)"],
]


def candidates(s):
    return s.script("return Array.from(document.querySelectorAll('[data-testid=import-candidate]')).map(c =>"
                    " [c.querySelector('.launcher-chip').textContent, c.querySelector('.candidate-name').textContent,"
                    "  c.querySelector('.candidate-main .small').textContent])")


def open_import(s, name):
    go(s, "instances")
    s.click('[data-testid="instances-import"]')
    wait(f"the candidate {name}", lambda: name in texts(s, '[data-testid="import-candidate"] .candidate-name'))
    return candidates(s)


def launcher_env(app, name):
    pid = wait("the launcher process", app.launcher_pids)[0]
    with open(f"/proc/{pid}/environ", "rb") as f:
        pairs = dict(e.split(b"=", 1) for e in f.read().split(b"\0") if b"=" in e)
    return pairs.get(name.encode(), b"").decode()


def check_import_scan(s, app, artifacts):
    """The scan finds each other launcher's sample folder in the temporary HOME and data folder, and nothing else."""
    check(launcher_env(app, "HOME") == app.user_home, "the launcher runs with the test's own HOME")
    found = open_import(s, "Skyblock")
    check(found == CANDIDATES, f"the scan lists exactly the sample folders, in scan order ({found})")
    lefts = s.script("return Array.from(document.querySelectorAll('[data-testid=import-candidate] .candidate-name'))"
                     ".map(e => Math.round(e.getBoundingClientRect().left))")
    check(len(set(lefts)) == 1, f"the names line up whatever the launcher's name ({lefts})")
    shoot(s, artifacts, "import-dialog")
    show_failed_task(s)
    check_clear_of_dock(s, {"Choose a folder...": '.modal-foot .btn'})
    shoot(s, artifacts, "import-dialog-dock")
    dismiss_failed_task(s)
    s.click('.modal-head button[aria-label="Close"]')


def run_import(s, name, form, artifacts=None, keyboard=False):
    """Chooses the candidate (with Enter when `keyboard`), checks the form it fills and imports; a screenshot of
    the form with `artifacts`."""
    if keyboard:
        s.script("Array.from(document.querySelectorAll('[data-testid=import-candidate]'))"
                 ".find(c => c.querySelector('.candidate-name').textContent === arguments[0]).focus()", name)
        s.press(ENTER)
        check(lambda: s.script("return document.activeElement.dataset.testid") == "import-name",
              f"choosing {name} with Enter moves the focus to the form")
    else:
        click_text(s, '[data-testid="import-candidate"] .candidate-name', name)
    shown = lambda: {k: s.script(f"return document.querySelector('[data-testid=import-{k}]').value") for k in form}  # noqa: E731
    check(lambda: shown() == form, f"choosing {name} fills the form")
    if artifacts:
        accents = s.script("const accent = getComputedStyle(document.querySelector('.btn.primary')).backgroundColor;"
                           "return Array.from(document.querySelectorAll('.import-row input'))"
                           ".map(b => getComputedStyle(b).accentColor === accent)")
        check(accents and all(accents), f"the check boxes take the theme's accent ({accents})")
        shoot(s, artifacts, "import-form")
    s.click('[data-testid="import-run"]')


def check_import(s, app, artifacts):
    open_import(s, "Skyblock")
    run_import(s, "Skyblock", {"name": "Skyblock (Prism Launcher)", "version": GAME, "loader": "fabric"}, keyboard=True)
    made = wait("the imported instance", lambda: instance_named(s, "Skyblock (Prism Launcher)"))
    folder = os.path.join(app.home, "instances", made["id"])
    # The instance is listed as soon as it is made; its files arrive when the import ends.
    check(lambda: os.path.exists(os.path.join(folder, ".minecraft", "saves", "Island", "level.dat")), "the world is copied")
    wait("the instance page", lambda: text_of(s, '[data-testid="inst-name"]') == "Skyblock (Prism Launcher)")
    check(True, "the imported instance's page opens")


def check_import_mods(s, app, artifacts, lookups):
    """A CurseForge instance's mods are matched to the catalogue by hash; an unknown mod stays a local file."""
    open_import(s, "Modded")
    run_import(s, "Modded", {"name": "Modded (CurseForge)", "version": GAME, "loader": "fabric", "loader-version": "0.17.3"},
               artifacts)
    wait_toast(s, "Imported Modded (CurseForge): 2 mods")
    made = instance_named(s, "Modded (CurseForge)")
    mods = {c["filename"]: c for c in made["content"]}
    check(sorted(mods) == ["known.jar", "unknown.jar"], f"both mods are copied ({sorted(mods)})")
    known = mods["known.jar"]
    check((known.get("projectId"), known.get("versionId"), known.get("versionNumber"), known["title"])
          == ("P0000005", "P0000005V1", "1.1.0", "Project 5 release 1"), f"the known mod is recognised ({known})")
    check(known.get("downloadUrl", "").startswith("https://cdn.modrinth.com/data/P0000005/"), "it can be updated from the catalogue")
    check(mods["unknown.jar"].get("projectId") is None and mods["unknown.jar"]["title"] == "unknown",
          f"the unknown mod stays a local file ({mods['unknown.jar']})")
    sent = lookups[-1]["hashes"]
    check(sorted(sent) == sorted(hashlib.sha512(b).hexdigest() for b in (b"jar of P0000005V1", b"a mod of my own"))
          and lookups[-1]["algorithm"] == "sha512", "both mods' SHA-512 digests are asked in one lookup")
    wait("the instance page", lambda: text_of(s, '[data-testid="inst-name"]') == "Modded (CurseForge)")
    check(True, "the imported instance's page opens")
    shoot(s, artifacts, "imported-mods")


def start_catalogue(app):
    s = app.session
    searches, lookups, _ = serve_catalogue(app.fake)
    made = s.invoke("create_instance", {"name": "Fabric 1.21.11", "gameVersion": GAME, "loader": "fabric",
                                        "loaderVersion": "0.17.3", "memoryMb": 2048})
    check("ok" in made, f"a Fabric instance to install into ({made})")
    wait("the instance in the play bar", lambda: s.script(
        "const p = document.querySelector('[data-testid=playbar-instance]'); return !!p && p.textContent.includes('Fabric 1.21.11')"))
    return searches, lookups


def case_content(binary, artifacts):
    with launcher_on_fakes(binary) as app:
        if app is None:
            return SKIP
        s = app.session
        searches, _ = start_catalogue(app)
        check_browser(s, searches, artifacts)
        check_project_dialog(s, artifacts)
        check_install(s, artifacts)
        check_datapack(s, app, artifacts, searches)


def case_content_packs(binary, artifacts):
    with launcher_on_fakes(binary, prepare_desktop=other_launchers) as app:
        if app is None:
            return SKIP
        s = app.session
        searches, lookups = start_catalogue(app)
        go(s, "modpacks")
        s.wait_for('[data-testid="modpacks-page"]')
        check(lambda: len(texts(s, '[data-testid="custom-card"]')) == 1, "the Fabric instance is a custom pack")
        shoot(s, artifacts, "modpacks")
        made = check_modpack_install(s, app, artifacts, searches, lookups)
        check_pack_switch(s, app, artifacts, made)
        check_file_pack(s, app)
        check_import_scan(s, app, artifacts)
        check_import(s, app, artifacts)
        check_import_mods(s, app, artifacts, lookups)


CASES = {"content": case_content, "content-packs": case_content_packs}
