import { act, render, screen } from "@testing-library/react";
import { options } from "preact";
import { describe, expect, it, vi } from "vitest";
import { invoke } from "../src/api/bridge";
import { ScreenshotsPage } from "../src/pages/ScreenshotsPage";
import { AppState } from "../src/state/AppState";
import { installFakeBridge, startupReplies } from "./fakeBridge";

const SHOT = { instanceId: "a", instanceName: "Survival", path: "/d/instances/a/screenshots/a.png", fileName: "a.png", modified: 1, size: 1 };

async function mountShots() {
  const fake = installFakeBridge({ ...startupReplies(), list_screenshots: [SHOT] });
  render(<AppState><ScreenshotsPage /></AppState>);
  await act(async () => {});
  return fake;
}

const names = () => screen.queryAllByTestId("shot").map((t) => t.querySelector("img")!.alt);

describe("a test that runs out of time", () => {
  const preacts = [options.debounceRendering, options.requestAnimationFrame];
  const realFetch = globalThis.fetch;
  let letGo!: () => void;
  const reply = new Promise<void>((resolve) => { letGo = resolve; });

  // Vitest does not stop a test that runs out of time: its code goes on when
  // what it awaits comes, in whatever test runs then.
  it.fails("(this one runs out of time while its act waits for a reply)", async () => {
    await mountShots();
    vi.stubGlobal("fetch", () => Promise.reject(new Error("stubbed")));
    await act(async () => { await reply; });
    document.body.append(Object.assign(document.createElement("p"), { id: "left-behind" }));
    installFakeBridge({});
  }, 50);

  it("leaves the next one a clean document with its own bridge, stubs and renders", async () => {
    expect(document.body.childElementCount).toBe(0);
    expect([options.debounceRendering, options.requestAnimationFrame]).toEqual(preacts);
    expect(globalThis.fetch).toBe(realFetch);
    const fake = await mountShots();
    expect(names()).toEqual(["a.png"]);
    // The reply the ended test waited for comes now.
    letGo();
    await act(async () => { await new Promise((resolve) => setTimeout(resolve, 0)); });
    expect(document.getElementById("left-behind")).toBeNull();
    await expect(invoke("list_screenshots")).resolves.toEqual([SHOT]);
    expect(fake.callsOf("list_screenshots")).toHaveLength(2);
    expect(names()).toEqual(["a.png"]);
  });
});
