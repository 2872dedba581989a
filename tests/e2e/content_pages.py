"""End-to-end cases of the content pages: the catalogue browser, the project
dialog, the Modpacks page and the import dialog, against a local stand-in of
the catalogue (fakes.py)."""
import hashlib
import json
import os

from play_pages import SKIP, check, go, launcher_on_fakes, set_value, shoot, text_of, texts
from webdriver import wait_until

HOSTILE_BODY = "\n".join([
    "# Hostile",
    "<script>window.__owned = 'script'</script>",
    "<img src=\"https://images.example.net/missing.png\" onerror=\"window.__owned = 'onerror'\">",
    "[click me](javascript:window.__owned='link')",
    "Plain words stay.",
])


def projects(count=45):
    return [{"project_id": f"P{n:07d}", "slug": f"project-{n}", "title": f"Project {n}", "author": "maker",
             "description": f"Description of project {n}", "icon_url": None, "downloads": 1000 * n,
             "follows": n, "date_modified": "2026-01-01T00:00:00Z", "display_categories": ["magic", "utility"],
             "project_type": "mod"} for n in range(1, count + 1)]


def serve_catalogue(fake):
    """A catalogue of 45 mods; every search is recorded with its facets, index and page."""
    hits = projects()
    searches = []

    def search(query):
        one = lambda name, default: query.get(name, [default])[0]  # noqa: E731
        searches.append({"query": one("query", ""), "facets": json.loads(one("facets", "[]")), "index": one("index", ""),
                         "offset": int(one("offset", "0")), "limit": int(one("limit", "20"))})
        found = [h for h in hits if searches[-1]["query"].lower() in h["title"].lower()]
        offset, limit = searches[-1]["offset"], searches[-1]["limit"]
        return {"hits": found[offset:offset + limit], "offset": offset, "limit": limit, "total_hits": len(found)}

    fake.handle("/v2/search", search)
    for h in hits:
        fake.json(f"/v2/project/{h['project_id']}", {
            "id": h["project_id"], "slug": h["slug"], "title": h["title"], "description": h["description"],
            "icon_url": h["icon_url"], "downloads": h["downloads"], "followers": h["follows"], "updated": "2026-01-01T00:00:00Z",
            "license": {"id": "MIT"}, "client_side": "required", "server_side": "optional", "loaders": ["fabric"],
            "categories": ["magic"], "project_type": "mod", "body": HOSTILE_BODY,
            "gallery": [{"url": "https://images.example.net/x.png", "title": "Elsewhere"}]})
        versions = [version_record(h, n, kind, fake) for n, kind in ((2, "beta"), (1, "release"))]
        if h["project_id"] == "P0000001":  # its release needs project 2
            versions[1]["dependencies"] = [{"project_id": "P0000002", "version_id": None, "dependency_type": "required"}]
        fake.json(f"/v2/project/{h['project_id']}/version", versions)
        for v in versions:
            fake.json(f"/v2/version/{v['id']}", v)
    return searches


def version_record(hit, n, kind, fake):
    """A version of `hit` whose jar the stand-in serves from the catalogue's file host."""
    vid = f"V{hit['project_id'][1:]}{n}"
    body = f"jar of {vid}".encode()
    path = f"/data/{hit['project_id']}/versions/{vid}/{hit['slug']}-{n}.jar"
    fake.file(path, body, "application/java-archive")
    return {"id": vid, "project_id": hit["project_id"], "name": f"{hit['title']} {kind} {n}", "version_number": f"1.{n}.0",
            "version_type": kind, "loaders": ["fabric"], "game_versions": ["1.21.11"], "downloads": 10,
            "date_published": "2026-01-01T00:00:00Z", "dependencies": [],
            "files": [{"url": f"https://cdn.modrinth.com{path}", "filename": f"{hit['slug']}-{n}.jar", "primary": True,
                       "size": len(body), "hashes": {"sha1": hashlib.sha1(body).hexdigest(),
                                                     "sha512": hashlib.sha512(body).hexdigest()}}]}


def check_install(s, artifacts):
    """Project 1 installs with its required dependency, project 2; its button then offers a reinstall."""
    set_value(s, '[data-testid="browse-search"]', "Project 1")
    wait_until("the search for project 1", lambda: text_of(s, '[data-testid="browse-total"]') == "11 results")
    s.click('[data-testid="search-hit"]')
    wait_until("the versions", lambda: text_of(s, '[data-testid="project-install"]') == "Install 1.1.0")
    s.click('[data-testid="project-install"]')
    wait_until("Reinstall", lambda: text_of(s, '[data-testid="project-install"]') == "Reinstall 1.1.0", timeout=60)
    content = s.invoke("list_instances")["ok"][0]["content"]
    check(sorted(c.get("projectId") for c in content) == ["P0000001", "P0000002"],
          f"the mod and its dependency are installed ({[c['filename'] for c in content]})")
    shoot(s, artifacts, "project-installed")
    s.click('.modal-head button[aria-label="Close"]')
    wait_until("the Installed chip", lambda: "Installed" in (text_of(s, '[data-testid="search-hit"]') or ""))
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
    wait_until("the first page", lambda: len(hit_titles(s)) == 20)
    check(lambda: pager(s) == "Page 1 of 3", "45 projects make three pages")
    check(searches[-1]["facets"] == [["project_type:mod"], ["versions:1.21.11"], ["categories:fabric"]],
          f"the search matches the instance ({searches[-1]['facets']})")
    shoot(s, artifacts, "content-browser")
    set_value(s, '[data-testid="browse-search"]', "Project 1")
    wait_until("the typed search", lambda: text_of(s, '[data-testid="browse-total"]') == "11 results")
    check(sum(1 for q in searches if q["query"].startswith("Project")) == 1, "the typed text is sent once, after the pause")
    set_value(s, '[data-testid="browse-search"]', "")
    wait_until("all projects again", lambda: text_of(s, '[data-testid="browse-total"]') == "45 results")
    click_text(s, ".catbtn", "magic")
    wait_until("the category search", lambda: ["categories:magic"] in searches[-1]["facets"]
               and text_of(s, '[data-testid="browse-total"]') == "45 results")
    set_value(s, '[data-testid="browse-sort"]', "downloads")
    wait_until("sorted by downloads", lambda: searches[-1]["index"] == "downloads")
    check(["categories:magic"] in searches[-1]["facets"], "a category becomes a facet")
    click_text(s, '[data-testid="pager"] button', "Next")
    wait_until("page 2", lambda: pager(s) == "Page 2 of 3" and hit_titles(s)[:1] == ["Project 21"])
    check(searches[-1]["offset"] == 20, "Next asks for the second page")
    s.click('[data-testid="search-hit"]')
    s.wait_for('[data-testid="project-dialog"]')
    return s


def check_project_dialog(s, artifacts):
    wait_until("the versions", lambda: "Install 1.1.0" in (text_of(s, '[data-testid="project-install"]') or ""))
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
    wait_until("the gallery", lambda: text_of(s, '[data-testid="project-dialog"] > p') == "No screenshots.")
    check(s.script("return document.querySelectorAll('.gallery img, .markdown img').length") == 0,
          "an image from another host is not shown")
    s.script("document.querySelector('.project-tabs .tab:nth-child(3)').click()")
    wait_until("the versions tab", lambda: len(texts(s, '[data-testid="project-versions"] .version-row')) == 2)
    shoot(s, artifacts, "project-versions")
    check(s.script("return window.__owned || null") is None, "still nothing ran")
    s.click('.modal-head button[aria-label="Close"]')
    wait_until("the dialog closed", lambda: text_of(s, '[data-testid="project-dialog"]') is None)
    check(lambda: pager(s) == "Page 2 of 3" and hit_titles(s)[:1] == ["Project 21"], "the page survives the dialog")
    check(s.script("return document.querySelector('.catbtn.on').textContent") == "magic"
          and s.script("return document.querySelector('[data-testid=browse-sort]').value") == "downloads",
          "the category and the sort survive the dialog")


def prism_instance(data, _config, _scratch):
    """A Prism Launcher instance "Skyblock" (Fabric 1.21.11) with a world and settings, no mods."""
    root = os.path.join(data, "PrismLauncher", "instances", "Skyblock")
    game = os.path.join(root, ".minecraft")
    os.makedirs(os.path.join(game, "saves", "Island"))
    with open(os.path.join(root, "mmc-pack.json"), "w") as f:
        json.dump({"formatVersion": 1, "components": [{"uid": "net.minecraft", "version": "1.21.11"},
                                                      {"uid": "net.fabricmc.fabric-loader", "version": "0.17.3"}]}, f)
    with open(os.path.join(game, "saves", "Island", "level.dat"), "wb") as f:
        f.write(b"level")
    with open(os.path.join(game, "options.txt"), "w") as f:
        f.write("fov:0.5\n")


def check_import(s, app, artifacts):
    go(s, "instances")
    s.click('[data-testid="instances-import"]')
    wait_until("the Prism instance", lambda: "Skyblock" in texts(s, '[data-testid="import-candidate"] .candidate-name'))
    shoot(s, artifacts, "import-dialog")
    click_text(s, '[data-testid="import-candidate"] .candidate-name', "Skyblock")
    form_name = lambda: s.script("return document.querySelector('[data-testid=import-name]').value")
    check(lambda: form_name() == "Skyblock (Prism Launcher)", "choosing it fills the form")
    check(lambda: s.script("return document.querySelector('[data-testid=import-version]').value") == "1.21.11"
          and s.script("return document.querySelector('[data-testid=import-loader]').value") == "fabric",
          "the detected version and loader are filled in")
    shoot(s, artifacts, "import-form")
    s.click('[data-testid="import-run"]')
    made = wait_until("the imported instance", lambda: next(
        (i for i in s.invoke("list_instances")["ok"] if i["name"] == "Skyblock (Prism Launcher)"), None), timeout=60)
    folder = os.path.join(app.home, "instances", made["id"])
    check(os.path.exists(os.path.join(folder, ".minecraft", "saves", "Island", "level.dat")), "the world is copied")
    wait_until("the instance page", lambda: text_of(s, '[data-testid="inst-name"]') == "Skyblock (Prism Launcher)", timeout=30)
    check(True, "the imported instance's page opens")


def case_content(binary, artifacts):
    with launcher_on_fakes(binary, prepare_desktop=prism_instance) as app:
        if app is None:
            return SKIP
        s = app.session
        searches = serve_catalogue(app.fake)
        made = s.invoke("create_instance", {"name": "Fabric 1.21.11", "gameVersion": "1.21.11", "loader": "fabric",
                                            "loaderVersion": "0.17.3", "memoryMb": 2048})
        check("ok" in made, f"a Fabric instance to install into ({made})")
        wait_until("the instance in the play bar", lambda: s.script(
            "const p = document.querySelector('[data-testid=playbar-instance]'); return !!p && p.textContent.includes('Fabric 1.21.11')"),
            timeout=30)
        check_browser(s, searches, artifacts)
        check_project_dialog(s, artifacts)
        check_install(s, artifacts)
        go(s, "modpacks")
        s.wait_for('[data-testid="modpacks-page"]')
        check(lambda: len(texts(s, '[data-testid="custom-card"]')) == 1, "the Fabric instance is a custom pack")
        shoot(s, artifacts, "modpacks")
        check_import(s, app, artifacts)


CASES = {"content": case_content}
