import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { filterByName } from "../src/lib/instances";
import { backgroundOpacity, HomePage, newsLine } from "../src/pages/HomePage";
import { InstancesPage } from "../src/pages/InstancesPage";
import { AppState, useApp, type AppApi } from "../src/state/AppState";
import { DEFAULT_SETTINGS, Fail, installFakeBridge, startupReplies, type Reply } from "./fakeBridge";

const inst = (id: string, name: string, more = {}) => ({ id, name, gameVersion: "1.21.1", loader: "vanilla", ...more });

describe("instance filter", () => {
  const list = [inst("a", "Survival"), inst("b", "Skyblock Pack"), inst("c", "creative"), inst("d", "1280")];
  it.each([["", ["a", "b", "c", "d"]], ["SKY", ["b"]], ["v", ["a", "c"]], ["zzz", []], [" 1280 ", ["d"]], ["   ", ["a", "b", "c", "d"]],
           ["k p", ["b"]]])("%j keeps %o", (filter, ids) =>
    expect(filterByName(list, filter).map((i) => i.id)).toEqual(ids));
});

describe("home formatting", () => {
  it.each([[0, 1], [70, 0.5], [95, 1 - 95 / 140], [undefined, 1 - 55 / 140]])("dim %s draws the background at %s", (dim, opacity) =>
    expect(backgroundOpacity(dim)).toBeCloseTo(opacity));
  it("a news line names the kind, the version and the age", () => {
    const now = Date.parse("2026-01-10T00:00:00Z");
    expect(newsLine({ id: "1", title: "t", type: "snapshot", version: "26w02a", date: "2026-01-07T00:00:00Z" }, now)).toBe("Snapshot 26w02a - 3d ago");
    expect(newsLine({ id: "2", title: "t", type: "release", version: "1.21.11", date: "2025-12-10T00:00:00Z" }, now)).toBe("Release 1.21.11 - 1mo ago");
  });
});

let app: AppApi;
function Probe() { app = useApp(); return null; }
const tick = (ms = 0) => act(async () => { await vi.advanceTimersByTimeAsync(ms); });

async function mount(page: "home" | "instances", replies: Record<string, Reply>) {
  const fake = installFakeBridge({ ...startupReplies(), ...replies });
  render(<AppState><Probe />{page === "home" ? <HomePage /> : <InstancesPage />}</AppState>);
  await tick();
  return fake;
}

describe("InstancesPage", () => {
  beforeEach(() => { vi.useFakeTimers(); });
  afterEach(() => { vi.useRealTimers(); });

  it("shows the empty state without instances, an empty grid for a filter without match", async () => {
    await mount("instances", {});
    expect(screen.getByText("No instances yet")).toBeTruthy();
  });

  it("lists cards in list order with their chips, filters, and opens a card", async () => {
    await mount("instances", {
      list_instances: [inst("a", "Survival", { pack: { name: "Pack" }, playTimeSecs: 7200, content: [{ kind: "mod", filename: "x.jar", enabled: true }] }), inst("b", "Creative")],
      running_instances: ["b"], get_instance: new Fail("instance a not found"),
    });
    const cards = screen.getAllByTestId("instance-card");
    expect(cards.map((c) => c.querySelector(".inst-card-name")!.textContent)).toEqual(["Survival", "Creative"]);
    expect(Array.from(cards[0].querySelectorAll(".chip")).map((c) => c.textContent)).toEqual(["Vanilla", "1.21.1", "Modpack"]);
    expect(cards[0].querySelector(".inst-card-foot")!.textContent).toBe("1 modsNever played2h 0m");
    expect(Array.from(cards[1].querySelectorAll(".chip")).map((c) => c.textContent)).toContain("Running");
    // A screen reader hears each part on its own, never "Vanilla1.21.1".
    expect(["Survival, Vanilla 1.21.1, Modpack, 1 mods, Never played, 2h 0m played",
      "Creative, Vanilla 1.21.1, Running, 0 mods, Never played, 0m played"].map((name) => screen.getByRole("button", { name }))).toEqual(cards);
    fireEvent.input(screen.getByRole("textbox", { name: "Filter instances" }), { target: { value: "nothing" } });
    expect(screen.queryAllByTestId("instance-card")).toEqual([]);
    expect(screen.queryByText("No instances yet")).toBeNull();
    fireEvent.input(screen.getByRole("textbox", { name: "Filter instances" }), { target: { value: "" } });
    fireEvent.click(screen.getAllByTestId("instance-card")[0]);
    expect(app.openInstance).toBe("a");
  });
});

describe("HomePage", () => {
  beforeEach(() => { vi.useFakeTimers(); });
  afterEach(() => { vi.useRealTimers(); });

  it("without instances and account: greeting, default figures, first-play card", async () => {
    await mount("home", { minecraft_news: new Fail("offline"), pebblehorn_announcements: new Fail("offline") });
    expect(screen.getByTestId("home-greeting").textContent).toBe("Welcome! Pick a version below and press PLAY.");
    expect(Array.from(screen.getByTestId("home-figures").querySelectorAll(".figure-value")).map((f) => f.textContent))
      .toEqual(["Latest", "Pebblehorn", "-", "4 GB"]);
    expect(screen.getByTestId("home-first-play")).toBeTruthy();
    expect(screen.getByTestId("news-offline")).toBeTruthy();
  });

  it("with an account and seven instances: six cards, the selected one outlined, double click opens it", async () => {
    const list = Array.from({ length: 7 }, (_, i) => inst(`i${i}`, `Inst ${i}`, { memoryMb: 6144 }));
    await mount("home", {
      list_instances: list, get_settings: { ...DEFAULT_SETTINGS, lastInstance: "i2" },
      list_accounts: { accounts: [{ id: "acc", kind: "offline", username: "Steve", uuid: "u" }], active: "acc" },
      minecraft_news: { entries: [] }, pebblehorn_announcements: { announcements: [] },
    });
    expect(screen.getByTestId("home-greeting").innerHTML).toBe("Welcome back, <b>Steve</b>! Pick a version below and press PLAY.");
    const cards = screen.getAllByTestId("recent-card");
    expect(cards).toHaveLength(6);
    expect(cards.map((c) => c.className.includes("chosen"))).toEqual([false, false, true, false, false, false]);
    expect(screen.getByRole("button", { pressed: true, name: "Inst 2, Vanilla 1.21.1, Never played, 0m played" })).toBe(cards[2]);
    expect(screen.getByTestId("home-figures").textContent).toContain("6 GB");
    fireEvent.click(cards[0]);
    expect(app.selected).toBe("i0");
    fireEvent.doubleClick(cards[4]);
    expect([app.page, app.openInstance]).toEqual(["instances", "i4"]);
  });

  it("a failed news request with two announcements shows them and no offline card; news shows at most four", async () => {
    await mount("home", {
      minecraft_news: new Fail("GET https://launchercontent.mojang.com/v2/javaPatchNotes.json"),
      pebblehorn_announcements: { announcements: [{ id: "1", title: "Hello", body: "b" }, { id: "2", title: "Event", body: "c" }] },
    });
    expect(screen.getAllByTestId("announcement")).toHaveLength(2);
    expect(screen.queryByTestId("news-offline")).toBeNull();
  });

  it("shows four news entries with their pictures from the news host", async () => {
    const entries = Array.from({ length: 6 }, (_, i) => ({ id: `n${i}`, title: `News ${i}`, type: "release", version: "1.21", date: "2026-01-01", image: { url: `/img/${i}.jpg` } }));
    await mount("home", { minecraft_news: { entries }, pebblehorn_announcements: {} });
    const items = screen.getAllByTestId("news-item");
    expect(items).toHaveLength(4);
    expect(items[0].querySelector("img")!.getAttribute("src")).toBe("https://launchercontent.mojang.com/img/0.jpg");
  });
});
