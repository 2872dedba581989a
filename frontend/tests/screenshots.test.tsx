import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { ScreenshotEntry } from "../src/api/types";
import { gridWindow, screenshotCaption } from "../src/lib/screenshots";
import { ScreenshotsPage } from "../src/pages/ScreenshotsPage";
import { AppState, useApp, type AppApi } from "../src/state/AppState";
import { Fail, installFakeBridge, startupReplies, type Reply } from "./fakeBridge";

let app: AppApi;
function Probe() { app = useApp(); return null; }
const tick = (ms = 0) => act(async () => { await vi.advanceTimersByTimeAsync(ms); });
const toasts = () => app.toasts.map((t) => [t.kind, t.text]);

const shot = (instanceId: string, fileName: string, more: Partial<ScreenshotEntry> = {}): ScreenshotEntry => ({
  instanceId, instanceName: instanceId === "a" ? "Survival" : "Creative",
  path: `/d/instances/${instanceId}/screenshots/${fileName}`, fileName, modified: 1_700_000_000, size: 1_000_000, ...more,
});
const instances = [{ id: "a", name: "Survival", gameVersion: "1.21.1", loader: "vanilla" }, { id: "b", name: "Creative", gameVersion: "1.21.1", loader: "vanilla" }];

async function mount(replies: Record<string, Reply>) {
  const fake = installFakeBridge({ ...startupReplies(), list_instances: instances, ...replies });
  render(<AppState><Probe /><ScreenshotsPage /></AppState>);
  await tick();
  return fake;
}
const names = () => screen.queryAllByTestId("shot").map((t) => t.querySelector("img")!.alt);
/** The name of the tile that has the focus, or the heading's. */
function focusedTile() {
  const active = document.activeElement;
  if (active?.matches("h1")) return `the heading ${active.textContent}`;
  return active?.matches("[data-testid=shot]") ? active.querySelector("img")!.alt : active?.tagName;
}
const numbered = (from: number, to: number) => Array.from({ length: to - from }, (_, i) => `${from + i}.png`);

/**
 * The layout jsdom does not make: the page is a view `height` px tall that
 * scrolls, its head takes the first 100 px, the grid is `width` px wide
 * (jsdom reads no style sheet: no gap) and a tile is 190 px tall.
 */
function fakeLayout({ width = 1000, height = 800 } = {}) {
  let scrolled = 0;
  const is = (el: Element, name: string) => el.classList.contains(name);
  vi.spyOn(Element.prototype, "clientWidth", "get").mockImplementation(function (this: Element) { return is(this, "shots") ? width : 0; });
  vi.spyOn(Element.prototype, "clientHeight", "get").mockImplementation(function (this: Element) { return is(this, "page") ? height : 0; });
  vi.spyOn(Element.prototype, "scrollTop", "get").mockImplementation(function (this: Element) { return is(this, "page") ? scrolled : 0; });
  vi.spyOn(Element.prototype, "scrollTop", "set").mockImplementation(function (this: Element, y: number) { if (is(this, "page")) scrolled = y; });
  vi.spyOn(Element.prototype, "getBoundingClientRect").mockImplementation(function (this: Element) {
    const top = is(this, "shots") ? 100 - scrolled : 0;
    return { top, left: 0, width, height: is(this, "shot") ? 190 : 0 } as DOMRect;
  });
  const page = () => screen.getByTestId("screenshots-page");
  return {
    scrolled: () => scrolled,
    scrollTo: (y: number) => act(() => { scrolled = y; fireEvent.scroll(page()); }),
  };
}
const padding = () => [screen.getByTestId("shots").style.paddingTop, screen.getByTestId("shots").style.paddingBottom];

describe("screenshot caption", () => {
  it.each([
    [3_250_000, "a.png - 3.1 MB"], [0, "a.png - 0.0 MB"], [1_048_576, "a.png - 1.0 MB"], [52_428, "a.png - 0.0 MB"],
  ])("%i bytes reads %s", (size, text) => expect(screenshotCaption(shot("a", "a.png", { size }))).toBe(text));
});

describe("the gallery's drawn tiles", () => {
  const view = { width: 1000, gap: 14, tileHeight: 190, viewTop: 0, viewHeight: 800 };
  it.each([
    ["the top of 2,000, three columns", view, 2000, { columns: 3, step: 204, first: 0, end: 18, above: 0, below: 661 * 204 }],
    ["the middle of 2,000", { ...view, viewTop: 10_000 }, 2000, { columns: 3, step: 204, first: 141, end: 165, above: 47 * 204, below: 612 * 204 }],
    ["the end of 2,000", { ...view, viewTop: 667 * 204 - 800 }, 2000, { columns: 3, step: 204, first: 1983, end: 2000, above: 661 * 204, below: 0 }],
    ["a few, all in view", view, 5, { columns: 3, step: 204, first: 0, end: 5, above: 0, below: 0 }],
    ["a grid below a tall head", { ...view, viewTop: -700 }, 2000, { columns: 3, step: 204, first: 0, end: 9, above: 0, below: 664 * 204 }],
    ["a window narrower than one tile", { ...view, width: 200 }, 10, { columns: 1, step: 204, first: 0, end: 6, above: 0, below: 4 * 204 }],
    ["no tile measured yet: 16:9 and the foot", { ...view, width: 1066, tileHeight: 0 }, 2000, { columns: 4, step: 194, first: 0, end: 28, above: 0, below: 493 * 194 }],
  ])("%s", (_what, geometry, count, drawn) => expect(gridWindow(geometry, count)).toEqual(drawn));
});

describe("ScreenshotsPage", () => {
  beforeEach(() => { vi.useFakeTimers(); });
  afterEach(() => { vi.useRealTimers(); });

  it("spins until the list answers, then shows tiles through the asset scheme, lazily, in list order", async () => {
    let answer!: (v: unknown) => void;
    await mount({ list_screenshots: () => new Promise((r) => { answer = r; }) });
    expect(screen.getByTestId("shots-loading").querySelector(".spinner")!.className).toBe("spinner");
    answer([shot("b", "2.png"), shot("a", "1.png")]);
    await tick();
    expect(names()).toEqual(["2.png", "1.png"]);
    const img = screen.getAllByTestId("shot")[0].querySelector("img")!;
    expect(img.getAttribute("loading")).toBe("lazy");
    expect(img.getAttribute("src")).toBe("pb-asset://localhost/%2Fd%2Finstances%2Fb%2Fscreenshots%2F2.png");
  });

  it("filters by instance; an instance without screenshots shows the empty state", async () => {
    await mount({ list_screenshots: [shot("a", "1.png"), shot("a", "2.png")] });
    expect(screen.getByRole("combobox", { name: "Filter by instance" })).toBe(screen.getByTestId("shots-filter"));
    fireEvent.change(screen.getByTestId("shots-filter"), { target: { value: "b" } });
    expect(screen.getByText("No screenshots yet")).toBeTruthy();
    fireEvent.change(screen.getByTestId("shots-filter"), { target: { value: "a" } });
    expect(names()).toEqual(["1.png", "2.png"]);
  });

  it("opens 2,000 screenshots at once, drawing the rows in view and two more, and follows the scrolling", async () => {
    const layout = fakeLayout();
    await mount({ list_screenshots: Array.from({ length: 2000 }, (_, i) => shot(i % 2 ? "a" : "b", `${i}.png`)) });
    // Four columns of 190 px rows; the grid's first 700 px are in view.
    expect(names()).toEqual(numbered(0, 24));
    expect(padding()).toEqual(["0px", `${494 * 190}px`]);
    await layout.scrollTo(19_000);
    expect(names()).toEqual(numbered(388, 424));
    expect(padding()).toEqual([`${97 * 190}px`, `${394 * 190}px`]);
    await layout.scrollTo(500 * 190 + 100 - 800);
    expect(names()).toEqual(numbered(1972, 2000));
    expect(padding()).toEqual([`${493 * 190}px`, "0px"]);
  });

  it("without a layout to measure draws the first 48 tiles", async () => {
    await mount({ list_screenshots: Array.from({ length: 100 }, (_, i) => shot("a", `${i}.png`)) });
    expect(names()).toEqual(numbered(0, 48));
  });

  it("deleting asks first with the name; Cancel keeps it; confirming deletes and lists again", async () => {
    let list = [shot("a", "sunset.png", { size: 3_250_000 })];
    const fake = await mount({
      list_screenshots: () => list, "reveal_screenshot": null,
      delete_screenshot: (a: Record<string, unknown>) => { list = list.filter((s) => s.path !== a.path); return null; },
    });
    fireEvent.change(screen.getByTestId("shots-filter"), { target: { value: "a" } });
    fireEvent.click(screen.getByTestId("shot"));
    expect(screen.getByTestId("lightbox").textContent).toContain("sunset.png - 3.1 MB");
    fireEvent.click(screen.getByTestId("shot-reveal"));
    expect(fake.callsOf("reveal_screenshot")).toEqual([{ path: "/d/instances/a/screenshots/sunset.png" }]);
    expect(screen.getByTestId("lightbox")).toBeTruthy();
    fireEvent.click(screen.getByTestId("shot-delete"));
    expect(screen.queryByTestId("lightbox")).toBeNull();
    expect(screen.getByRole("dialog").textContent).toContain("sunset.png will be deleted from disk. This cannot be undone.");
    fireEvent.click(screen.getByTestId("confirm-cancel"));
    expect(fake.callsOf("delete_screenshot")).toEqual([]);
    expect(names()).toEqual(["sunset.png"]);

    fireEvent.click(screen.getByTestId("shot"));
    fireEvent.click(screen.getByTestId("shot-delete"));
    fireEvent.click(screen.getByTestId("confirm-ok"));
    await tick();
    expect(fake.callsOf("delete_screenshot")).toEqual([{ path: "/d/instances/a/screenshots/sunset.png" }]);
    expect(fake.callsOf("list_screenshots")).toHaveLength(2);
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(screen.getByText("No screenshots yet")).toBeTruthy();
  });

  it("a failed deletion keeps the picture listed and shows the error", async () => {
    const error = "Only screenshots can be deleted here";
    const fake = await mount({ list_screenshots: [shot("a", "x.png")], delete_screenshot: new Fail(error) });
    fireEvent.click(screen.getByTestId("shot"));
    fireEvent.click(screen.getByTestId("shot-delete"));
    fireEvent.click(screen.getByTestId("confirm-ok"));
    await tick();
    expect(screen.getByTestId("shot-delete-error").textContent).toBe(error);
    expect(toasts()).toEqual([["error", error]]);
    expect(fake.callsOf("list_screenshots")).toHaveLength(1);
    expect(names()).toEqual(["x.png"]);
  });

  it("the large view is a named dialog whose Delete names the picture; it keeps the focus, closes on Escape and gives the focus back to its tile", async () => {
    await mount({ list_screenshots: [shot("a", "1.png"), shot("a", "2.png")] });
    const tile = screen.getAllByTestId("shot")[1];
    tile.focus();
    fireEvent.click(tile);
    const view = screen.getByRole("dialog", { name: "2.png" });
    const [copy, del] = [screen.getByTestId("shot-copy"), screen.getByTestId("shot-delete")];
    expect([screen.getByRole("button", { name: "Delete 2.png" }), del.textContent]).toEqual([del, "Delete"]);
    expect(document.activeElement).toBe(copy);
    fireEvent.keyDown(copy, { key: "Unidentified", code: "Tab", shiftKey: true });
    expect(document.activeElement).toBe(del);
    fireEvent.keyDown(del, { key: "Tab" });
    expect(document.activeElement).toBe(copy);
    expect(screen.getByTestId("shots").closest("[inert]")).not.toBeNull();
    expect(view.closest("[inert]")).toBeNull();
    fireEvent.keyDown(window, { key: "Escape" });
    expect(screen.queryByTestId("lightbox")).toBeNull();
    expect(document.activeElement).toBe(tile);
  });

  it.each([
    ["a middle one", "b.png", ["a.png", "b.png", "c.png"], "c.png"],
    ["the first one", "a.png", ["a.png", "b.png", "c.png"], "b.png"],
    ["the last one", "c.png", ["a.png", "b.png", "c.png"], "b.png"],
    ["the only one", "a.png", ["a.png"], "the heading Screenshots"],
  ])("after deleting %s the focus is on the tile that took its place, else the one before, else the heading", async (_what, doomed, files, focused) => {
    let list = files.map((f) => shot("a", f));
    await mount({
      list_screenshots: () => list,
      delete_screenshot: (a: Record<string, unknown>) => { list = list.filter((s) => s.path !== a.path); return null; },
    });
    const tile = screen.getAllByTestId("shot")[files.indexOf(doomed)];
    tile.focus();
    fireEvent.click(tile);
    fireEvent.click(screen.getByTestId("shot-delete"));
    fireEvent.click(screen.getByTestId("confirm-ok"));
    await tick();
    expect(names()).toEqual(files.filter((f) => f !== doomed));
    expect(focusedTile()).toBe(focused);
  });

  it("closing the large view after the page scrolled behind it brings its tile back into view with the focus", async () => {
    const layout = fakeLayout();
    await mount({ list_screenshots: Array.from({ length: 2000 }, (_, i) => shot("a", `${i}.png`)) });
    const tile = screen.getAllByTestId("shot")[5];
    tile.focus();
    fireEvent.click(tile);
    await layout.scrollTo(19_000);
    expect(tile.isConnected).toBe(false);
    await act(() => { fireEvent.keyDown(window, { key: "Escape" }); });
    expect(layout.scrolled()).toBe(190 + 100);
    expect(focusedTile()).toBe("5.png");
  });

  describe("Copy", () => {
    class Item { constructor(public items: Record<string, Promise<Blob>>) {} }
    // Like WebKit: the write must start inside the click, and it settles once the picture has arrived.
    const write = vi.fn(async (items: Item[]) => { await Promise.all(Object.values(items[0].items)); });
    const served = (reply: { ok: boolean; status: number }) =>
      vi.fn(() => Promise.resolve({ ...reply, blob: () => Promise.resolve(new Blob([new Uint8Array([137, 80])])) }));
    beforeEach(() => {
      write.mockClear();
      vi.stubGlobal("ClipboardItem", Item);
      Object.defineProperty(navigator, "clipboard", { value: { write }, configurable: true });
    });
    afterEach(() => { vi.unstubAllGlobals(); });

    it("hands the clipboard a PNG item inside the click and keeps the large view open; a click beside the row closes it", async () => {
      // The asset reply carries no type: the clipboard item is then a PNG.
      vi.stubGlobal("fetch", served({ ok: true, status: 200 }));
      await mount({ list_screenshots: [shot("a", "x.png")] });
      fireEvent.click(screen.getByTestId("shot"));
      fireEvent.click(screen.getByTestId("shot-copy"));
      expect(write).toHaveBeenCalledTimes(1); // before any await
      const item = write.mock.calls[0][0][0];
      expect(Object.keys(item.items)).toEqual(["image/png"]);
      expect((await item.items["image/png"]).type).toBe("image/png");
      await tick();
      expect(screen.getByTestId("lightbox")).toBeTruthy();
      expect(toasts()).toEqual([["success", "Screenshot copied"]]);
      fireEvent.click(screen.getByTestId("lightbox"));
      expect(screen.queryByTestId("lightbox")).toBeNull();
    });

    it("a picture that cannot be read is an error toast", async () => {
      vi.stubGlobal("fetch", served({ ok: false, status: 404 }));
      await mount({ list_screenshots: [shot("a", "x.png")] });
      fireEvent.click(screen.getByTestId("shot"));
      fireEvent.click(screen.getByTestId("shot-copy"));
      await tick();
      expect(toasts()).toEqual([["error", "Could not read the screenshot (404)"]]);
    });
  });

  it("a failed listing is toasted and its spinner comes to rest", async () => {
    await mount({ list_screenshots: new Fail("reading /d/instances: Permission denied") });
    expect(toasts()).toEqual([["error", "reading /d/instances: Permission denied"]]);
    expect(screen.getByTestId("shots-loading").querySelector(".spinner")!.className).toBe("spinner still");
  });
});
