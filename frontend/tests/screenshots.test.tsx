import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { ScreenshotEntry } from "../src/api/types";
import { screenshotCaption } from "../src/lib/screenshots";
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

describe("screenshot caption", () => {
  it.each([
    [3_250_000, "a.png - 3.1 MB"], [0, "a.png - 0.0 MB"], [1_048_576, "a.png - 1.0 MB"], [52_428, "a.png - 0.0 MB"],
  ])("%i bytes reads %s", (size, text) => expect(screenshotCaption(shot("a", "a.png", { size }))).toBe(text));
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

  it("opens 2,000 screenshots at once", async () => {
    const many = Array.from({ length: 2000 }, (_, i) => shot(i % 2 ? "a" : "b", `${i}.png`));
    await mount({ list_screenshots: many });
    expect(screen.getAllByTestId("shot")).toHaveLength(2000);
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

  it("the large view is a named dialog that keeps the focus, closes on Escape and gives the focus back to its tile", async () => {
    await mount({ list_screenshots: [shot("a", "1.png"), shot("a", "2.png")] });
    const tile = screen.getAllByTestId("shot")[1];
    tile.focus();
    fireEvent.click(tile);
    const view = screen.getByRole("dialog", { name: "2.png" });
    const [copy, del] = [screen.getByTestId("shot-copy"), screen.getByTestId("shot-delete")];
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
