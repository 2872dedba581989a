import { act, fireEvent, render, screen, within } from "@testing-library/react";
import type { ReactElement } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ContentBrowser } from "../src/pages/content/ContentBrowser";
import { ProjectDialog } from "../src/pages/content/ProjectDialog";
import { AppState, useApp, type AppApi } from "../src/state/AppState";
import { Fail, installFakeBridge, startupReplies, type Reply } from "./fakeBridge";

let app: AppApi;
function Probe() { app = useApp(); return null; }
const tick = (ms = 0) => act(async () => { await vi.advanceTimersByTimeAsync(ms); });

const fabric = { id: "f", name: "Fabric world", gameVersion: "1.21.1", loader: "fabric", content: [{ kind: "shader", filename: "c.zip", enabled: true, projectId: "p1" }] };
const hit = (n: number) => ({ project_id: `p${n}`, title: `Project ${n}`, author: "someone", description: "d", downloads: 1500, follows: 3, categories: ["magic"] });
/** A search stand-in: `total` hits in all; of the page asked for, its first three (enough to tell pages apart). */
const searchOf = (total: number, title = "") => (args: Record<string, unknown>) => {
  const q = args.query as { offset: number; limit: number };
  const count = Math.max(0, Math.min(q.limit, 3, total - q.offset));
  return { total_hits: total, hits: Array.from({ length: count }, (_, i) => ({ ...hit(q.offset + i + 1), title: `${title}Project ${q.offset + i + 1}` })) };
};

async function mount(ui: ReactElement, replies: Record<string, Reply>) {
  const fake = installFakeBridge({ ...startupReplies(), ...replies });
  render(<AppState><Probe />{ui}</AppState>);
  await tick();
  return fake;
}
const queries = (fake: ReturnType<typeof installFakeBridge>) => fake.callsOf("modrinth_search").map((a) => a.query as Record<string, unknown>);
const titles = () => screen.queryAllByTestId("search-hit").map((h) => h.querySelector(".hit-title")!.textContent);
const pagerText = () => screen.getByTestId("pager").querySelector("span")!.textContent;
const button = (name: string) => screen.getByRole("button", { name }) as HTMLButtonElement;

describe("ContentBrowser", () => {
  beforeEach(() => { vi.useFakeTimers(); });
  afterEach(() => { vi.useRealTimers(); });

  it("typing sends one search per pause, with the instance's version and loader", async () => {
    const fake = await mount(<ContentBrowser />, { list_instances: [fabric], modrinth_search: searchOf(3) });
    const before = queries(fake).length;
    for (const text of ["s", "so", "sod"]) { fireEvent.input(screen.getByTestId("browse-search"), { target: { value: text } }); await tick(100); }
    expect(queries(fake).length).toBe(before);
    await tick(300);
    expect(queries(fake).slice(before)).toEqual([
      { query: "sod", projectType: "mod", gameVersion: "1.21.1", loader: "fabric", categories: [], sort: "relevance", offset: 0, limit: 20 },
    ]);
    expect(screen.getByTestId("browse-total").textContent).toBe("3 results");
  });

  it("a refreshed instance list with the same instance sends no second search", async () => {
    const fake = await mount(<ContentBrowser />, { list_instances: [fabric], modrinth_search: searchOf(3) });
    const before = queries(fake).length;
    await act(async () => { await app.refreshInstances(); });
    await tick(300);
    expect(queries(fake).length).toBe(before);
    fake.replies.list_instances = [{ ...fabric, gameVersion: "1.21.4" }];
    await act(async () => { await app.refreshInstances(); });
    await tick(300);
    expect(queries(fake).slice(before).map((q) => q.gameVersion)).toEqual(["1.21.4"]);
  });

  it("a slower earlier reply never replaces a newer one, and its error is dropped", async () => {
    let releaseOld: (v: unknown) => void = () => {};
    let failOld: (e: unknown) => void = () => {};
    const fake = await mount(<ContentBrowser />, {
      list_instances: [fabric],
      modrinth_search: (args: Record<string, unknown>) => {
        const q = (args.query as { query: string }).query;
        if (q === "old") return new Promise((res) => { releaseOld = res; });
        if (q === "err") return new Promise((_, rej) => { failOld = rej; });
        return searchOf(1, `${q} `)(args);
      },
    });
    for (const text of ["old", "err", "new"]) {
      fireEvent.input(screen.getByTestId("browse-search"), { target: { value: text } });
      await tick(300);
    }
    expect(titles()).toEqual(["new Project 1"]);
    releaseOld({ total_hits: 1, hits: [{ ...hit(9), title: "stale" }] });
    failOld("catalogue down");
    await tick();
    expect(titles()).toEqual(["new Project 1"]);
    expect(app.toasts).toEqual([]);
    expect(queries(fake).map((q) => q.query).slice(-3)).toEqual(["old", "err", "new"]);
  });

  it("pages through 45 hits; a sort change on page 3 shows page 1", async () => {
    const fake = await mount(<ContentBrowser />, { list_instances: [fabric], modrinth_search: searchOf(45) });
    expect(pagerText()).toBe("Page 1 of 3");
    expect(button("Previous").disabled).toBe(true);
    fireEvent.click(button("Next")); await tick();
    fireEvent.click(button("Next")); await tick();
    expect(pagerText()).toBe("Page 3 of 3");
    expect(button("Next").disabled).toBe(true);
    expect(titles()).toEqual(["Project 41", "Project 42", "Project 43"]);
    fireEvent.change(screen.getByTestId("browse-sort"), { target: { value: "downloads" } }); await tick();
    expect(pagerText()).toBe("Page 1 of 3");
    expect(queries(fake).at(-1)).toMatchObject({ sort: "downloads", offset: 0 });
    expect(titles()[0]).toBe("Project 1");
  });

  it("page, categories and sort survive opening a project and closing it", async () => {
    const fake = await mount(<ContentBrowser />, {
      list_instances: [fabric], modrinth_search: searchOf(45),
      modrinth_project: { title: "Project 21", project_type: "mod", body: "" }, modrinth_versions: [],
    });
    fireEvent.click(button("magic")); await tick();
    fireEvent.change(screen.getByTestId("browse-sort"), { target: { value: "newest" } }); await tick();
    fireEvent.click(button("Next")); await tick();
    const sent = queries(fake).length;
    fireEvent.click(screen.getAllByTestId("search-hit")[0]); await tick();
    expect(screen.getByTestId("project-dialog")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Close" })); await tick();
    expect(screen.queryByTestId("project-dialog")).toBeNull();
    expect(pagerText()).toBe("Page 2 of 3");
    expect(button("magic").getAttribute("aria-pressed")).toBe("true");
    expect((screen.getByTestId("browse-sort") as HTMLSelectElement).value).toBe("newest");
    expect(queries(fake).length).toBe(sent);
  });

  it("switching to Shaders empties the categories, shows shader tags and marks installed hits", async () => {
    const fake = await mount(<ContentBrowser />, { list_instances: [fabric], modrinth_search: searchOf(2) });
    expect(screen.getByTestId("match-row").textContent).toContain("Fabric 1.21.1 only");
    fireEvent.click(button("game mechanics")); await tick();
    fireEvent.click(screen.getByRole("tab", { name: "Shaders" })); await tick();
    expect(queries(fake).at(-1)).toMatchObject({ projectType: "shader", categories: [], loader: null, gameVersion: "1.21.1" });
    expect(screen.getByRole("button", { name: "semi realistic" })).toBeTruthy();
    expect(screen.queryByRole("button", { name: "game mechanics" })).toBeNull();
    expect(screen.getByTestId("match-row").textContent).toContain("1.21.1 only");
    const cards = screen.getAllByTestId("search-hit");
    expect(within(cards[0]).queryByText("Installed")).toBeTruthy();
    expect(within(cards[1]).queryByText("Installed")).toBeNull();
    fireEvent.click(screen.getByRole("switch", { name: "Match instance" })); await tick();
    expect(queries(fake).at(-1)).toMatchObject({ gameVersion: null, loader: null });
  });

  it("names a search card by its parts, one after the other", async () => {
    const updated = new Date(Date.now() - 400 * 86400 * 1000).toISOString();
    await mount(<ContentBrowser />, { modrinth_search: { total_hits: 2, hits: [
      { ...hit(1), title: "Sodium", author: "fakesvc", description: "Sodium: a rendering engine", downloads: 15000, follows: 30,
        date_modified: updated, categories: ["optimization", "fabric"] },
      { ...hit(2), author: "", description: "" },
    ] } });
    expect([
      "Sodium, by fakesvc, Sodium: a rendering engine, 15K downloads, 30 followers, Updated 1y ago, Optimization, Fabric",
      "Project 2, 1.5K downloads, 3 followers, Magic",
    ].map((name) => screen.getByRole("button", { name }))).toEqual(screen.getAllByTestId("search-hit"));
  });

  it("without instances: 'No instances', no match row, no filters; an empty reply says Nothing found", async () => {
    const fake = await mount(<ContentBrowser />, { modrinth_search: searchOf(0) });
    expect(within(screen.getByTestId("install-to")).getAllByRole("option").map((o) => o.textContent)).toEqual(["No instances"]);
    expect(screen.getByRole("combobox", { name: "Install to" })).toBe(screen.getByTestId("install-to"));
    expect(screen.queryByTestId("match-row")).toBeNull();
    expect(queries(fake).at(-1)).toMatchObject({ gameVersion: null, loader: null });
    expect(screen.getByText("Nothing found")).toBeTruthy();
    expect(screen.queryByTestId("pager")).toBeNull();
  });

  it("the modpack view has no target list, type tabs or match row and sends no instance filters", async () => {
    const fake = await mount(<ContentBrowser fixedType="modpack" />, { list_instances: [fabric], modrinth_search: searchOf(1) });
    expect(screen.getByText("Browse modpacks")).toBeTruthy();
    expect(screen.queryByTestId("install-to")).toBeNull();
    expect(screen.queryByRole("tab")).toBeNull();
    expect(screen.queryByTestId("match-row")).toBeNull();
    expect((screen.getByTestId("browse-search") as HTMLInputElement).placeholder).toBe("Search modpacks...");
    expect(queries(fake).at(-1)).toMatchObject({ projectType: "modpack", gameVersion: null, loader: null });
  });

  it("a failed search is an error toast and keeps the shown reply", async () => {
    const fake = await mount(<ContentBrowser />, { list_instances: [fabric], modrinth_search: searchOf(1) });
    fake.replies.modrinth_search = new Fail("GET https://api.modrinth.com/v2/search failed: 500");
    fireEvent.input(screen.getByTestId("browse-search"), { target: { value: "x" } }); await tick(300);
    expect(app.toasts.map((t) => [t.kind, t.text])).toEqual([["error", "GET https://api.modrinth.com/v2/search failed: 500"]]);
    expect(titles()).toEqual(["Project 1"]);
    expect(screen.getByTestId("browse-total").textContent).toBe("1 results");
  });
});

const project = (more = {}) => ({
  title: "Sodium", description: "Fast", project_type: "mod", slug: "sodium", downloads: 1234567, followers: 800,
  updated: "2026-01-01T00:00:00Z", license: { id: "MIT" }, client_side: "required", server_side: "unsupported",
  loaders: ["fabric"], categories: ["optimization"], body: "Hello", gallery: [], ...more,
});
const version = (id: string, type = "release", number = `${id}.0`) =>
  ({ id, name: `Build ${id}`, version_number: number, version_type: type, loaders: ["fabric"], game_versions: ["1.21.1"], downloads: 10, date_published: "2026-01-01T00:00:00Z" });

describe("ProjectDialog", () => {
  beforeEach(() => { vi.useFakeTimers(); });
  afterEach(() => { vi.useRealTimers(); });

  it("a description's script, onerror image and javascript: link do nothing", async () => {
    const body = [
      "<script>window.__owned = 1</script>",
      "<img src=x onerror=\"window.__owned = 2\">",
      "[click me](javascript:window.__owned=3)",
      "![pic](https://evil.test/track.png)",
      "![ok](https://cdn.modrinth.com/data/a/ok.png)",
    ].join("\n");
    await mount(<ProjectDialog id="AANobbMI" inst={null} onClose={() => {}} />, { modrinth_project: project({ body }), modrinth_versions: [] });
    const dialog = screen.getByTestId("project-dialog");
    expect(dialog.querySelector("script")).toBeNull();
    expect(dialog.querySelectorAll("a").length).toBe(0);
    const images = Array.from(dialog.querySelectorAll(".markdown img")).map((i) => i.getAttribute("src"));
    expect(images).toEqual(["https://cdn.modrinth.com/data/a/ok.png"]);
    expect(dialog.querySelector("[onerror]")).toBeNull();
    expect(dialog.textContent).toContain("click me");
    expect((window as unknown as { __owned?: number }).__owned).toBeUndefined();
  });

  it("asks versions for the instance's loaders and shows the best release; install toasts every warning", async () => {
    const quilt = { id: "q", name: "Quilt world", gameVersion: "1.21.1", loader: "quilt", content: [] };
    const fake = await mount(<ProjectDialog id="AANobbMI" inst={quilt} onClose={() => {}} />, {
      list_instances: [quilt], modrinth_project: project(),
      modrinth_versions: [version("b1", "beta"), version("a1", "alpha"), version("r1")],
      modrinth_install: { installed: ["Sodium", "Fabric API"], skipped: [], warnings: ["w1", "w2"] },
    });
    expect(fake.callsOf("modrinth_versions")).toEqual([{ id: "AANobbMI", loaders: ["quilt", "fabric"], gameVersions: ["1.21.1"] }]);
    expect(screen.getByTestId("project-install").textContent).toBe("Install r1.0");
    expect(screen.getByText("Into Quilt world")).toBeTruthy();
    fireEvent.click(screen.getByTestId("project-install")); await tick();
    expect(fake.callsOf("modrinth_install")).toEqual([{ instance: "q", versionId: "r1", world: null }]);
    expect(app.toasts.map((t) => t.text)).toEqual(["Installed Sodium, Fabric API. Note: w1; w2"]);
    expect(screen.getByTestId("project-dialog")).toBeTruthy();
  });

  it("a datapack for an instance without worlds cannot be installed; a failed versions list says so", async () => {
    const inst = { id: "v", name: "Vanilla", gameVersion: "1.21.1", loader: "vanilla", content: [] };
    const fake = await mount(<ProjectDialog id="dp" inst={inst} onClose={() => {}} />, {
      list_instances: [inst], modrinth_project: project({ project_type: "datapack" }), modrinth_versions: [version("r1")], list_worlds: [],
    });
    expect(within(screen.getByTestId("project-world")).getAllByRole("option").map((o) => o.textContent)).toEqual(["No worlds in this instance yet"]);
    expect((screen.getByTestId("project-install") as HTMLButtonElement).disabled).toBe(true);
    expect(fake.callsOf("modrinth_versions")[0]).toEqual({ id: "dp", loaders: null, gameVersions: ["1.21.1"] });
  });

  it.each([
    ["fails", new Fail("down"), "No build for Fabric 1.21.1", "No versions match this instance."],
    ["answers", [version("b1", "beta", "a-very-long-version-number")], "Install", "Build b1"],
  ])("when the versions list %s the main button and the Versions tab say so", async (_, reply, label, row) => {
    const inst = { id: "f", name: "F", gameVersion: "1.21.1", loader: "fabric", content: [] };
    await mount(<ProjectDialog id="x" inst={inst} onClose={() => {}} />, { modrinth_project: project(), modrinth_versions: reply });
    expect(screen.getByTestId("project-install").textContent).toBe(label);
    fireEvent.click(screen.getByRole("tab", { name: /Versions/ }));
    expect(screen.getByTestId("project-versions").textContent).toContain(row);
  });

  it("installing a modpack makes a new selected instance, closes and opens it", async () => {
    const created = { id: "new", name: "Big Pack", gameVersion: "1.21.1", loader: "fabric" };
    const onClose = vi.fn();
    const fake = await mount(<ProjectDialog id="pack" inst={null} onClose={onClose} />, {
      modrinth_project: project({ project_type: "modpack" }), modrinth_versions: [version("p1")], modpack_install: created,
    });
    fake.replies.list_instances = [created];
    expect(fake.callsOf("modrinth_versions")).toEqual([{ id: "pack", loaders: null, gameVersions: null }]);
    fireEvent.click(screen.getByTestId("project-install")); await tick();
    expect(fake.callsOf("modpack_install")).toEqual([{ versionId: "p1", existing: null }]);
    expect(onClose).toHaveBeenCalled();
    expect([app.page, app.openInstance, app.selected]).toEqual(["instances", "new", "new"]);
    expect(app.toasts.map((t) => t.text)).toEqual(["Installed Big Pack. It is ready on the Home page."]);
  });

  it("content without an instance is refused before any call; the gallery shows only catalogue images", async () => {
    const fake = await mount(<ProjectDialog id="x" inst={null} onClose={() => {}} />, {
      modrinth_project: project({ gallery: [{ url: "https://cdn.modrinth.com/g/1.png", title: "One" }, { url: "https://evil.test/2.png", title: "Two" }] }),
      modrinth_versions: [version("r1")],
    });
    fireEvent.click(screen.getByTestId("project-install")); await tick();
    expect(app.toasts.map((t) => t.text)).toEqual(["Create an instance first."]);
    expect(fake.callsOf("modrinth_install")).toEqual([]);
    expect(screen.getByRole("tab", { name: "Description" }).getAttribute("aria-selected")).toBe("true");
    fireEvent.click(screen.getByRole("tab", { name: /Gallery/ }));
    expect(screen.getAllByRole("tab").map((t) => t.getAttribute("aria-selected"))).toEqual(["false", "true", "false"]);
    const shown = screen.getAllByRole("img").filter((i) => i.closest(".gallery"));
    expect(shown.map((i) => i.getAttribute("alt"))).toEqual(["One"]);
    fireEvent.click(shown[0]);
    fireEvent.click(screen.getByTestId("lightbox"));
    expect(screen.queryByTestId("lightbox")).toBeNull();
  });
});
