import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { ProgressEvent } from "../src/api/types";
import { loadPages } from "../src/pages";
import { AppShell } from "../src/shell/AppShell";
import { barWidth, statusText } from "../src/shell/PlayBar";
import { AppState, useApp, type AppApi } from "../src/state/AppState";
import { NO_ACCOUNT_TEXT } from "../src/state/usePlay";
import { Fail, installFakeBridge, startupReplies, type FakeBridge, type Reply } from "./fakeBridge";

const task = (more: Partial<ProgressEvent> = {}): ProgressEvent =>
  ({ id: "launch-a", title: "Launching", stage: "Signing in", done: 0, total: 0, finished: false, error: null, ...more });
const inst = (id: string, more = {}) => ({ id, name: id.toUpperCase(), gameVersion: "1.21.1", loader: "fabric", ...more });
const ACCOUNTS = { accounts: [{ id: "acc", kind: "offline", username: "Steve", uuid: "u" }], active: "acc" };

describe("play bar status", () => {
  it.each([
    [true, task(), true, "Minecraft is running", 100],
    [false, task(), true, "Signing in", null],
    [false, task({ done: 3, total: 4 }), true, "Signing in", 75],
    [false, task({ done: 9, total: 4 }), true, "Signing in", 100],
    [false, null, true, "Ready", 0],
    [false, null, false, "Press Play to set up Pebblehorn", 0],
  ])("running %s, task %o, instance %s: %s", (running, t, hasInst, text, width) => {
    expect(statusText(running, t, hasInst)).toBe(text);
    expect(barWidth(running, t)).toBe(width);
  });
});

let app: AppApi;
function Probe() {
  app = useApp();
  return null;
}
const tick = (ms = 0) => act(async () => { await vi.advanceTimersByTimeAsync(ms); });

async function mount(replies: Record<string, Reply>): Promise<FakeBridge> {
  const fake = installFakeBridge({ ...startupReplies(), ...replies });
  render(<AppState><Probe /><AppShell /></AppState>);
  await act(() => loadPages());
  await tick();
  return fake;
}

/** A launch that answers only when the test says so. */
function heldLaunch() {
  let answer: () => void = () => {};
  const reply = () => new Promise((resolve) => { answer = () => resolve(null); });
  return { reply, answer: () => answer() };
}

describe("Play", () => {
  beforeEach(() => { vi.useFakeTimers(); });
  afterEach(() => { vi.useRealTimers(); });

  it.each([
    ["no account", { accounts: [], active: null }, "Add an account, Needed to play", "?"],
    ["an offline profile", ACCOUNTS, "Steve, Offline profile", "ST"],
  ])("the account button with %s is named %j; the stand-in picture %j is not read", async (_what, accounts, name, initials) => {
    await mount({ list_accounts: accounts });
    const button = screen.getByTestId("playbar-account");
    expect(screen.getByRole("button", { name })).toBe(button);
    const avatar = button.querySelector(".avatar")!;
    expect([avatar.textContent, avatar.getAttribute("aria-hidden")]).toEqual([initials, "true"]);
  });

  it("without an account shows the info toast and opens the accounts page, whatever the instances", async () => {
    const fake = await mount({ list_instances: [inst("a")] });
    fireEvent.click(screen.getByTestId("playbar-play"));
    await tick();
    expect(app.toasts.map((t) => [t.kind, t.text])).toEqual([["info", NO_ACCOUNT_TEXT]]);
    expect(app.page).toBe("accounts");
    expect(fake.callsOf("launch_instance")).toEqual([]);
  });

  it("with no instance sets up the client edition, selects it and launches it", async () => {
    const created = inst("pb", { name: "Pebblehorn", clientEdition: true });
    const fake = await mount({ list_accounts: ACCOUNTS, quick_start_client: created, launch_instance: null });
    expect(screen.getByTestId("playbar-instance").textContent).toBe("Pebblehorn (set up on first Play)");
    fake.replies.list_instances = [created];
    fireEvent.click(screen.getByTestId("playbar-play"));
    await tick();
    expect(fake.callsOf("launch_instance")).toEqual([{ id: "pb", accountId: "acc", server: null }]);
    expect(app.selected).toBe("pb");
    expect(screen.getByTestId("playbar-instance").textContent).toBe("Pebblehorn");
  });

  it("a failing set-up stops before the launch with its error toast", async () => {
    const fake = await mount({ list_accounts: ACCOUNTS, quick_start_client: new Fail("Pebblehorn supports Minecraft 1.21.11 right now") });
    fireEvent.click(screen.getByTestId("playbar-play"));
    await tick();
    expect(app.toasts.map((t) => t.text)).toEqual(["Pebblehorn supports Minecraft 1.21.11 right now"]);
    expect(fake.callsOf("launch_instance")).toEqual([]);
    expect(app.instances).toEqual([]);
  });

  it("launches the first instance when the selected one is not listed", async () => {
    const fake = await mount({ list_accounts: ACCOUNTS, list_instances: [inst("a"), inst("b")], launch_instance: null });
    act(() => app.setSelected("gone"));
    fireEvent.click(screen.getByTestId("playbar-play"));
    await tick();
    expect(fake.callsOf("launch_instance").map((a) => a.id)).toEqual(["a"]);
  });

  it("goes from LAUNCHING straight to STOP: the running games are read when the launch answers", async () => {
    const launch = heldLaunch();
    const fake = await mount({ list_accounts: ACCOUNTS, list_instances: [inst("a")], launch_instance: launch.reply });
    const shown: string[] = [];
    const observer = new MutationObserver(() => {
      const b = screen.queryByTestId("playbar-stop") ?? screen.queryByTestId("playbar-play");
      if (b && shown[shown.length - 1] !== b.textContent) shown.push(b.textContent ?? "");
    });
    observer.observe(document.body, { subtree: true, childList: true, characterData: true });
    fireEvent.click(screen.getByTestId("playbar-play"));
    fireEvent.click(screen.getByTestId("playbar-play"));
    await tick();
    expect(screen.getByTestId("playbar-play").hasAttribute("disabled")).toBe(true);
    fake.replies.running_instances = ["a"];
    launch.answer();
    await tick();
    observer.disconnect();
    expect(shown).toEqual(["LAUNCHING", "STOP"]);
    expect(fake.callsOf("launch_instance")).toHaveLength(1);
    expect(screen.getByTestId("playbar-status").textContent).toBe("Minecraft is running");
  });

  it("one launch per press, even when the home page's Quick play is pressed too", async () => {
    const launch = heldLaunch();
    const fake = await mount({ list_accounts: ACCOUNTS, list_instances: [inst("a")], launch_instance: launch.reply, minecraft_news: { entries: [] } });
    fireEvent.click(screen.getByTestId("playbar-play"));
    fireEvent.click(screen.getByTestId("home-quick-play"));
    await tick();
    launch.answer();
    await tick();
    expect(fake.callsOf("launch_instance")).toHaveLength(1);
  });

  it("shows the launch stage and STOP kills the running game", async () => {
    const fake = await mount({ list_accounts: ACCOUNTS, list_instances: [inst("a")], kill_instance: null });
    act(() => fake.emit("pb:progress", task({ stage: "Downloading libraries", done: 1, total: 2 })));
    expect(screen.getByTestId("playbar-status").textContent).toBe("Downloading libraries");
    expect(screen.getByTestId("playbar-play").textContent).toBe("LAUNCHING");
    fake.replies.running_instances = ["a"];
    await tick(3000);
    fireEvent.click(screen.getByTestId("playbar-stop"));
    await tick();
    expect(fake.callsOf("kill_instance")).toEqual([{ id: "a" }]);
  });

  const CRASH = "Minecraft exited with code 1. Check the game log on the instance page.";
  it.each([
    ["a stop that worked: its exit shows no toast, a later crash does", null, [], [CRASH]],
    ["a stop that failed: its error, then the exit toasts", new Fail("This instance is not running"),
     ["This instance is not running", "Minecraft exited with code 137. Check the game log on the instance page."],
     ["This instance is not running", "Minecraft exited with code 137. Check the game log on the instance page.", CRASH]],
  ])("STOP, %s", async (_what, killReply, afterStop, afterCrash) => {
    const fake = await mount({ list_accounts: ACCOUNTS, list_instances: [inst("a")], kill_instance: killReply as Reply });
    fake.replies.running_instances = ["a"];
    await tick(3000);
    fireEvent.click(screen.getByTestId("playbar-stop"));
    await tick();
    fake.replies.running_instances = [];
    act(() => fake.emit("pb:game-exit", { instance: "a", code: 137, seconds: 5 }));
    await tick();
    expect(app.toasts.map((t) => t.text)).toEqual(afterStop);
    act(() => fake.emit("pb:game-exit", { instance: "a", code: 1, seconds: 5 }));
    await tick();
    expect(app.toasts.map((t) => t.text)).toEqual(afterCrash);
  });

  it.each([
    ["a stop whose exit never came does not hide the next window's crash", "playbar-stop",
      (fake: FakeBridge) => { act(() => fake.emit("pb:game-exit", { instance: "a", code: 1, seconds: 5 })); },
      () => { expect(app.toasts.map((t) => t.text)).toEqual([CRASH]); }],
    ["a launch that never answered does not block the next window's Play", "playbar-play",
      (fake: FakeBridge) => { fake.replies.running_instances = []; fireEvent.click(screen.getByTestId("playbar-play")); },
      (fake: FakeBridge) => { expect(fake.callsOf("launch_instance")).toHaveLength(1); }],
  ])("each window keeps its own games: %s", async (_what, button, then, check) => {
    const held = heldLaunch();
    const first = await mount({ list_accounts: ACCOUNTS, list_instances: [inst("a")], kill_instance: null, launch_instance: held.reply });
    first.replies.running_instances = button === "playbar-stop" ? ["a"] : [];
    await tick(3000);
    fireEvent.click(screen.getByTestId(button));
    await tick();
    cleanup();
    const second = await mount({ list_accounts: ACCOUNTS, list_instances: [inst("a")], kill_instance: null, launch_instance: null });
    then(second);
    await tick();
    check(second);
  });

  it("a failed launch is an error toast and PLAY again", async () => {
    await mount({ list_accounts: ACCOUNTS, list_instances: [inst("a")], launch_instance: new Fail("This instance is already running") });
    fireEvent.click(screen.getByTestId("playbar-play"));
    await tick();
    expect(app.toasts.map((t) => [t.kind, t.text])).toEqual([["error", "This instance is already running"]]);
    expect(screen.getByTestId("playbar-play").textContent).toBe("PLAY");
  });
});
