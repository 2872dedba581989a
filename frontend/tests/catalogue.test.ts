import { describe, expect, it } from "vitest";
import {
  bestVersion, importForm, importRequest, installLabel, installedText, isCatalogueImage, noVersionsLabel, packLists, pageCount,
  searchQuery, targetInstance, toggleTag, versionFilters, type SearchInputs,
} from "../src/lib/catalogue";

const fabric = { id: "f", name: "Fabric world", gameVersion: "1.21.1", loader: "fabric" };
const base: SearchInputs = { text: "", projectType: "mod", sort: "relevance", categories: [], page: 0, match: true, target: fabric };

describe("search request", () => {
  it.each([
    ["no instance", { target: null }, { gameVersion: null, loader: null }],
    ["a mod with matching", {}, { gameVersion: "1.21.1", loader: "fabric" }],
    ["a resource pack with matching", { projectType: "resourcepack" }, { gameVersion: "1.21.1", loader: null }],
    ["matching off", { match: false }, { gameVersion: null, loader: null }],
    ["a modpack", { projectType: "modpack" }, { gameVersion: null, loader: null }],
  ])("%s", (_, change, expected) => {
    expect(searchQuery({ ...base, ...change })).toMatchObject(expected);
  });

  it("carries text, categories, sort and the page as offset", () => {
    expect(searchQuery({ ...base, text: "sodium", categories: ["magic", "food"], sort: "downloads", page: 2 })).toEqual({
      query: "sodium", projectType: "mod", gameVersion: "1.21.1", loader: "fabric", categories: ["magic", "food"],
      sort: "downloads", offset: 40, limit: 20,
    });
  });

  it.each([[undefined, 0], [0, 0], [1, 1], [20, 1], [21, 2], [45, 3]])("%s hits make %s pages", (hits, pages) =>
    expect(pageCount(hits)).toBe(pages));

  it("a tag is added at the end or removed", () => {
    expect(toggleTag(["magic"], "food")).toEqual(["magic", "food"]);
    expect(toggleTag(["magic", "food"], "magic")).toEqual(["food"]);
  });

  it("the target is the selected instance, else the first, else none", () => {
    const list = [fabric, { ...fabric, id: "g" }];
    expect(targetInstance(list, "g")?.id).toBe("g");
    expect(targetInstance(list, "gone")?.id).toBe("f");
    expect(targetInstance([], "g")).toBeNull();
  });
});

describe("project versions", () => {
  const quilt = { ...fabric, loader: "quilt" };
  it.each([
    ["mod", quilt, { loaders: ["quilt", "fabric"], gameVersions: ["1.21.1"] }],
    ["mod", fabric, { loaders: ["fabric"], gameVersions: ["1.21.1"] }],
    ["shader", quilt, { loaders: null, gameVersions: ["1.21.1"] }],
    ["modpack", quilt, { loaders: null, gameVersions: null }],
    ["mod", null, { loaders: null, gameVersions: null }],
  ])("a %s for %o asks %o", (type, inst, expected) => expect(versionFilters(type, inst)).toEqual(expected));

  it.each([
    [[{ id: "a", version_type: "beta" }, { id: "b", version_type: "alpha" }, { id: "c", version_type: "release" }], "c"],
    [[{ id: "a", version_type: "beta" }, { id: "b", version_type: "alpha" }], "a"],
    [[], null],
  ])("best of %o is %s", (list, id) => expect(bestVersion(list as { id: string; version_type: string }[])?.id ?? null).toBe(id));

  it.each([
    [null, "v1", "1.0.0", "Install 1.0.0"],
    ["v1", "v1", "1.0.0", "Reinstall 1.0.0"],
    ["v0", "v1", "1.0.0", "Update 1.0.0"],
    [null, "v1", "mc1.21.1-0.6.0-beta", "Install"],
    [null, "v1", "17-characters-abc", "Install 17-characters-abc"],
  ])("installed %s, best %s %s reads %s", (installed, id, number, label) =>
    expect(installLabel(installed, { id, version_number: number })).toBe(label));

  it("no versions names the instance's build for content, not for modpacks", () => {
    expect(noVersionsLabel("mod", fabric)).toBe("No build for Fabric 1.21.1");
    expect(noVersionsLabel("modpack", null)).toBe("No versions");
  });

  it.each([
    [{ installed: ["Sodium", "Fabric API"], warnings: [] }, "Installed Sodium, Fabric API"],
    [{ installed: ["Iris"], warnings: ["a", "b"] }, "Installed Iris. Note: a; b"],
  ])("summary %o toasts %s", (summary, text) => expect(installedText(summary)).toBe(text));
});

describe("catalogue images", () => {
  it.each([
    ["https://cdn.modrinth.com/data/x/icon.png", true],
    ["https://staging-cdn.modrinth.com/a.png", true],
    ["http://cdn.modrinth.com/a.png", false],
    ["https://cdn.modrinth.com.evil.test/a.png", false],
    ["https://example.com/a.png", false],
    ["javascript:alert(1)", false],
    [null, false],
  ])("%s is shown: %s", (url, shown) => expect(isCatalogueImage(url)).toBe(shown));
});

describe("modpack lists", () => {
  it("packs are installed, modded instances without a pack are custom, vanilla without pack is nowhere", () => {
    const list = [
      { id: "p", name: "P", gameVersion: "1.21.1", loader: "fabric", pack: { name: "Pack" } },
      { id: "f", name: "F", gameVersion: "1.21.1", loader: "fabric" },
      { id: "v", name: "V", gameVersion: "1.21.1", loader: "vanilla" },
      { id: "c", name: "C", gameVersion: "1.21.1", loader: "fabric", clientEdition: true },
    ];
    const { installed, custom } = packLists(list);
    expect(installed.map((i) => i.id)).toEqual(["p"]);
    expect(custom.map((i) => i.id)).toEqual(["f", "c"]);
  });
});

describe("import request", () => {
  const candidate = { launcher: "Minecraft Launcher", name: "Survival", gameDir: "/g", gameVersion: "1.21.1", loader: "fabric", loaderVersion: "0.16.0" };
  it.each([
    [candidate, "Survival (Minecraft Launcher)"],
    [{ ...candidate, name: "x".repeat(60) }, `${"x".repeat(60)} (Mi`],
  ])("%o is named %s", (c, name) => expect(importForm(c).name).toBe(name));

  it("a form becomes the request: versions trimmed, a blank loader version null, categories in their order", () => {
    const form = { ...importForm(candidate), gameVersion: " 1.20.4 ", loaderVersion: "   ", include: ["saves", "mods"] };
    expect(importRequest(candidate, form)).toEqual({
      gameDir: "/g", name: "Survival (Minecraft Launcher)", gameVersion: "1.20.4", loader: "fabric", loaderVersion: null, include: ["mods", "saves"],
    });
    expect(importRequest(candidate, { ...form, include: [] }).include).toEqual([]);
    expect(importForm({ ...candidate, gameVersion: null, loaderVersion: null })).toMatchObject({ gameVersion: "", loaderVersion: "" });
  });
});
