import { act, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { AppState, useApp, type AppApi } from "../src/state/AppState";
import { AppShell } from "../src/shell/AppShell";
import { DEFAULT_SETTINGS, Fail, installFakeBridge, startupReplies, type FakeBridge } from "./fakeBridge";

let app: AppApi;
function Probe() {
  app = useApp();
  return null;
}

async function mount(fake: FakeBridge, withShell = false) {
  render(<AppState><Probe />{withShell && <AppShell />}</AppState>);
  await act(async () => { await vi.advanceTimersByTimeAsync(0); });
  return fake;
}

const tick = (ms: number) => act(async () => { await vi.advanceTimersByTimeAsync(ms); });

describe("AppState", () => {
  beforeEach(() => { vi.useFakeTimers(); });
  afterEach(() => { vi.useRealTimers(); });

  it("keeps what the start-up batch brought when one call fails, and toasts the failure", async () => {
    const fake = installFakeBridge({ ...startupReplies(), list_accounts: new Fail("reading accounts.json: Permission denied (os error 13)") });
    await mount(fake, true);
    expect(app.settings?.theme).toBe("dark");
    expect(app.system?.version).toBe("1.0.1");
    expect(app.accounts).toEqual({ accounts: [], active: null });
    expect(app.toasts).toEqual([{ id: 1, kind: "error", text: "reading accounts.json: Permission denied (os error 13)" }]);
    expect(screen.getByTestId("app-shell")).toBeTruthy();
    expect(screen.getByTestId("toast-error").textContent).toContain("Permission denied");
    expect(document.documentElement.getAttribute("data-theme")).toBe("dark");
    await tick(7000);
    expect(app.toasts).toEqual([]);
  });

  it("saveSettings sends all fifteen keys with only the given ones changed and takes the reply", async () => {
    const fake = await mount(installFakeBridge({
      ...startupReplies(), save_settings: (a: Record<string, unknown>) => ({ ...(a.s as object), accent: "#5b6cff" }),
    }));
    await act(() => app.saveSettings({ accent: "#5B6CFF", reduceMotion: true }));
    const sent = fake.callsOf("save_settings")[0].s as Record<string, unknown>;
    expect(Object.keys(sent).sort()).toEqual(Object.keys(DEFAULT_SETTINGS).sort());
    expect(sent).toEqual({ ...DEFAULT_SETTINGS, accent: "#5B6CFF", reduceMotion: true });
    expect(app.settings?.accent).toBe("#5b6cff");
    const root = document.documentElement;
    expect(root.style.getPropertyValue("--accent")).toBe("#5b6cff");
    expect(root.getAttribute("data-motion")).toBe("reduce");
  });

  it("a failed save is an error toast and leaves the settings as they were", async () => {
    await mount(installFakeBridge({ ...startupReplies(), save_settings: new Fail("saving settings.json: No space left on device (os error 28)") }));
    await act(() => app.saveSettings({ theme: "light" }));
    expect(app.settings?.theme).toBe("dark");
    expect(app.toasts.map((t) => [t.kind, t.text])).toEqual([["error", "saving settings.json: No space left on device (os error 28)"]]);
  });

  it("saveSettings does nothing before settings are loaded", async () => {
    const fake = await mount(installFakeBridge({ ...startupReplies(), get_settings: new Fail("x") }));
    await act(() => app.saveSettings({ theme: "light" }));
    expect(fake.callsOf("save_settings")).toEqual([]);
  });

  it("reloads the instance list once per burst of changes", async () => {
    const fake = await mount(installFakeBridge(startupReplies()));
    fake.replies.list_instances = [{ id: "a", name: "A", gameVersion: "1.21.1", loader: "vanilla" }];
    for (let i = 0; i < 10; i++) {
      act(() => fake.emit("pb:instances-changed", { id: "a" }));
      await tick(100);
    }
    expect(fake.callsOf("list_instances")).toHaveLength(1);
    await tick(50);
    expect(fake.callsOf("list_instances")).toHaveLength(2);
    expect(app.instanceVersion).toBe(1);
    expect(app.instances.map((i) => i.id)).toEqual(["a"]);
  });

  it("drops finished tasks after 2.5 s and keeps failed ones", async () => {
    const fake = await mount(installFakeBridge(startupReplies()));
    const ev = { title: "T", stage: "Done", done: 1, total: 1 };
    act(() => {
      fake.emit("pb:progress", { id: "ok", ...ev, finished: true, error: null });
      fake.emit("pb:progress", { id: "bad", ...ev, finished: true, error: "downloading x: GET x failed: 404" });
    });
    await tick(2499);
    expect(app.progress.map((p) => p.id)).toEqual(["ok", "bad"]);
    await tick(1);
    expect(app.progress.map((p) => p.id)).toEqual(["bad"]);
    act(() => app.dismissProgress("bad"));
    expect(app.progress).toEqual([]);
  });

  it("flushes game log lines every 200 ms", async () => {
    const fake = await mount(installFakeBridge(startupReplies()));
    act(() => {
      for (let i = 0; i < 2500; i++) fake.emit("pb:game-log", { instance: "a", line: `l${i}`, stream: "stdout" });
    });
    expect(app.logs).toEqual({});
    await tick(200);
    expect(app.logs.a).toHaveLength(2000);
    expect(app.logs.a[0].line).toBe("l500");
  });

  it.each([
    [0, null], [null, null],
    [1, "Minecraft exited with code 1. Check the game log on the instance page."],
    [-1073741819, "Minecraft exited with code -1073741819. Check the game log on the instance page."],
  ])("a game exit with code %s toasts %s", async (code, text) => {
    const fake = await mount(installFakeBridge(startupReplies()));
    fake.replies.running_instances = [];
    act(() => fake.emit("pb:game-exit", { instance: "a", code, seconds: 10 }));
    await tick(0);
    expect(app.toasts.map((t) => t.text)).toEqual(text ? [text] : []);
    expect(fake.callsOf("list_instances").length).toBe(2);
  });

  it("polls the running games every 3 s and ignores failures", async () => {
    const fake = await mount(installFakeBridge(startupReplies()));
    fake.replies.running_instances = new Fail("boom");
    await tick(3000);
    expect(app.running).toEqual([]);
    expect(app.toasts).toEqual([]);
    fake.replies.running_instances = ["a"];
    await tick(3000);
    expect(app.running).toEqual(["a"]);
    expect(fake.callsOf("running_instances")).toHaveLength(3);
  });

  it("a poll that brings the same running games changes nothing", async () => {
    let renders = 0;
    function Counter() { useApp(); renders++; return null; }
    const fake = installFakeBridge(startupReplies());
    fake.replies.running_instances = ["a"];
    render(<AppState><Counter /></AppState>);
    await tick(3000);
    const before = renders;
    await tick(9000);
    expect(fake.callsOf("running_instances")).toHaveLength(5);
    expect(renders).toBe(before);
    fake.replies.running_instances = ["a", "b"];
    await tick(3000);
    expect(renders).toBeGreaterThan(before);
  });

  it("setSelected stores the last instance quietly", async () => {
    const fake = await mount(installFakeBridge({ ...startupReplies() }));
    await act(async () => { app.setSelected("b"); });
    expect(app.selected).toBe("b");
    expect((fake.callsOf("save_settings")[0].s as { lastInstance: string }).lastInstance).toBe("b");
    expect(app.settings?.lastInstance).toBe("b");
  });

  it("useApp outside the provider throws", () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    expect(() => render(<Probe />)).toThrow("useApp outside provider");
  });
});
