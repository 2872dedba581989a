import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { AboutPage } from "../src/pages/AboutPage";
import { LAST_SEEN_KEY } from "../src/lib/changelog";
import { AppState, useApp, type AppApi } from "../src/state/AppState";
import { Fail, installFakeBridge, startupReplies, SYSTEM, type Reply } from "./fakeBridge";

let app: AppApi;
function Probe() { app = useApp(); return null; }
const tick = (ms = 0) => act(async () => { await vi.advanceTimersByTimeAsync(ms); });

async function mount(replies: Record<string, Reply> = {}) {
  const fake = installFakeBridge({ ...startupReplies(), "opener:open_url": null, open_folder: null, ...replies });
  render(<AppState><Probe /><AboutPage /></AppState>);
  await tick();
  return fake;
}

describe("AboutPage", () => {
  beforeEach(() => { vi.useFakeTimers(); localStorage.setItem(LAST_SEEN_KEY, SYSTEM.version); });
  afterEach(() => { vi.useRealTimers(); localStorage.clear(); });

  it.each([
    ["1.0.1", "Version 1.0.1 - linux x86_64"],
    ["2.1.0", "Version 2.1 - linux x86_64"],
  ])("with the system version %s the line reads %s", async (version, line) => {
    localStorage.setItem(LAST_SEEN_KEY, version);
    await mount({ system_info: { ...SYSTEM, version } });
    expect(screen.getByTestId("about-version").textContent).toBe(line);
  });

  it("lists the seven features and shows the data folder", async () => {
    await mount();
    const items = screen.getByTestId("about-features").querySelectorAll("li");
    expect(items).toHaveLength(7);
    expect(items[0].textContent).toBe("Vanilla, Fabric, Quilt, Forge and NeoForge instances");
    expect(items[6].textContent).toBe("Live game log, memory and CPU monitor, screenshots gallery");
    expect(screen.getByTestId("about-data-dir").textContent).toBe(SYSTEM.dataDir);
  });

  it("What's new opens the dialog for the running version; closing it lets the button open it again", async () => {
    await mount();
    expect(screen.queryByTestId("whatsnew-dialog")).toBeNull();
    for (let round = 0; round < 2; round++) {
      fireEvent.click(screen.getByTestId("about-whatsnew"));
      expect(screen.getByTestId("whatsnew-dialog")).toBeTruthy();
      expect(screen.getByRole("dialog").textContent).toContain("What's new in Pebblehorn v1.0.1");
      fireEvent.click(screen.getByTestId("whatsnew-ok"));
      expect(screen.queryByTestId("whatsnew-dialog")).toBeNull();
    }
  });

  it("opens the Modrinth site, the data folder and the support page", async () => {
    const fake = await mount();
    fireEvent.click(screen.getByTestId("about-modrinth"));
    expect(fake.callsOf("opener:open_url")).toEqual([{ url: "https://modrinth.com/" }]);
    fireEvent.click(screen.getByTestId("about-open-data"));
    expect(fake.callsOf("open_folder")).toEqual([{ kind: "data" }]);
    fireEvent.click(screen.getByTestId("about-support"));
    expect(app.page).toBe("support");
  });

  it("a data folder that cannot be opened is not reported", async () => {
    const fake = await mount({ open_folder: new Fail("no desktop to open folders on") });
    fireEvent.click(screen.getByTestId("about-open-data"));
    await tick();
    expect(fake.callsOf("open_folder")).toHaveLength(1);
    expect(app.toasts).toEqual([]);
  });
});
