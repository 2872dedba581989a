import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { ProgressEvent } from "../src/api/types";
import { loadPages } from "../src/pages";
import { AppShell } from "../src/shell/AppShell";
import { dockTasks, taskStatus } from "../src/shell/TaskDock";
import { AppState } from "../src/state/AppState";
import { Fail, installFakeBridge, startupReplies, type FakeBridge } from "./fakeBridge";

const task = (id: string, more: Partial<ProgressEvent> = {}): ProgressEvent =>
  ({ id, title: id, stage: "Downloading", done: 0, total: 0, finished: false, error: null, ...more });

async function mountShell(fake: FakeBridge) {
  render(<AppState><AppShell /></AppState>);
  await act(async () => { await vi.advanceTimersByTimeAsync(0); });
  return fake;
}

describe("task dock rules", () => {
  it.each([
    [task("a", { done: 3, total: 10 }), "Downloading - 3/10"],
    [task("a"), "Downloading"],
    [task("a", { finished: true }), "Done"],
    [task("a", { finished: true, error: "x" }), "Failed"],
  ])("status of %o is %s", (t, text) => expect(taskStatus(t)).toBe(text));

  it("leaves launch tasks to the play bar unless they failed", () => {
    const shown = dockTasks([task("launch-a", { finished: true }), task("launch-b", { error: "no java" }), task("mr-x")]);
    expect(shown.map((t) => t.id)).toEqual(["launch-b", "mr-x"]);
  });
});

describe("AppShell", () => {
  beforeEach(() => { vi.useFakeTimers(); });
  afterEach(() => { vi.useRealTimers(); });

  it("shows only the navigation entries whose pages exist and opens the settings page", async () => {
    await mountShell(installFakeBridge(startupReplies()));
    const nav = screen.getByRole("navigation");
    expect(within(nav).getAllByRole("button").map((b) => b.textContent)).toEqual(["Home", "Instances", "Mods", "Modpacks", "Cosmetics", "Screenshots", "Accounts", "Settings", "Support", "About"]);
    expect(screen.queryByTestId("settings-page")).toBeNull();
    fireEvent.click(screen.getByTestId("nav-settings"));
    await act(() => loadPages());
    expect(screen.getByTestId("settings-page")).toBeTruthy();
    expect(screen.getByTestId("nav-settings").className).toContain("active");
  });

  it.each([
    [startupReplies(), "v1.0.1"],
    [{ ...startupReplies(), system_info: new Fail("x") }, "v1.0"],
  ])("shows the version in the title bar", async (replies, text) => {
    await mountShell(installFakeBridge(replies));
    expect(screen.getByTestId("app-version").textContent).toBe(text);
  });

  it("sends the window buttons and drags to the host", async () => {
    const fake = await mountShell(installFakeBridge({
      ...startupReplies(), "window:minimize": null, "window:toggle_maximize": null, "window:close": null, "window:start_dragging": null,
    }));
    fireEvent.click(screen.getByTestId("window-minimize"));
    fireEvent.click(screen.getByTestId("window-maximize"));
    fireEvent.click(screen.getByTestId("window-close"));
    fireEvent.mouseDown(screen.getByTestId("titlebar-drag"), { button: 0, detail: 1 });
    fireEvent.mouseDown(screen.getByTestId("window-close"), { button: 0, detail: 1 });
    fireEvent.doubleClick(screen.getByTestId("titlebar-drag"));
    expect(fake.calls.map((c) => c.cmd).filter((c) => c.includes(":"))).toEqual([
      "window:minimize", "window:toggle_maximize", "window:close", "window:start_dragging", "window:toggle_maximize",
    ]);
  });

  it("shows progress cards with a bar or an indeterminate stripe, and toasts", async () => {
    const fake = await mountShell(installFakeBridge(startupReplies()));
    act(() => {
      fake.emit("pb:progress", task("mr-a", { title: "Installing from Modrinth", done: 1, total: 4 }));
      fake.emit("pb:progress", task("pack-b", { title: "Installing modpack" }));
      fake.emit("pb:progress", task("launch-c", { title: "Launching", error: "Select an account first", finished: true }));
    });
    const cards = screen.getAllByTestId("task");
    expect(cards.map((c) => c.querySelector(".dock-status")!.textContent)).toEqual(["Downloading - 1/4", "Downloading", "Failed"]);
    expect((cards[0].querySelector(".bar-fill") as HTMLElement).style.width).toBe("25%");
    expect(cards[1].querySelector(".bar.indeterminate")).not.toBeNull();
    expect(cards[2].querySelector(".dock-error")!.textContent).toBe("Select an account first");
    fireEvent.click(within(cards[2]).getByRole("button", { name: "Dismiss" }));
    expect(screen.getAllByTestId("task")).toHaveLength(2);
  });
});
