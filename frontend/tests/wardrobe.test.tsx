import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { CosmeticsPage } from "../src/pages/CosmeticsPage";
import type { Loadout } from "../src/api/types";
import { equippedCount, wheelSlotOffset } from "../src/lib/wardrobe";
import { AppState, useApp, type AppApi } from "../src/state/AppState";
import { Fail, installFakeBridge, startupReplies, type Reply } from "./fakeBridge";

let app: AppApi;
function Probe() { app = useApp(); return null; }
const tick = (ms = 0) => act(async () => { await vi.advanceTimersByTimeAsync(ms); });
const toasts = () => app.toasts.map((t) => [t.kind, t.text]);

const EMOTES = ["wave", "clap", "cheer", "salute", "point", "dab", "bow", "dance", "facepalm"].map((id) => ({ id, name: id[0].toUpperCase() + id.slice(1) }));
const CATALOG = [
  { id: "cape_pebble", name: "Pebble", type: "cape" },
  { id: "cape_ocean", name: "Ocean", type: "cape" },
  { id: "hat_crown", name: "Crown", type: "hat" },
  { id: "wings_bat", name: "Bat Wings", type: "wings" },
  { id: "effect_hearts", name: "Hearts", type: "effect" },
  { id: "effect_rainbow", name: "Rainbow", type: "effect" },
];
const WHEEL = EMOTES.slice(0, 8).map((e) => e.id);
const loadout = (over: Partial<Loadout> = {}): Loadout => ({ cape: "cape_pebble", hat: null, wings: "wings_bat", effect: null, wheel: WHEEL, ...over });
const wardrobe = (over: Partial<Loadout> = {}) => ({ loadout: loadout(over), catalog: CATALOG, emotes: EMOTES });
type Args = Record<string, unknown>;
/** Stores what it is sent, as the native side would after its clean-up. */
const storing = (args: Args) => args.loadout;

async function mount(replies: Record<string, Reply>) {
  const fake = installFakeBridge({ ...startupReplies(), get_wardrobe: wardrobe(), save_wardrobe: storing, ...replies });
  render(<AppState><Probe /><CosmeticsPage /></AppState>);
  await tick();
  return fake;
}

const cards = () => screen.getAllByTestId("cosmetic");
const captions = () => cards().map((c) => c.querySelector(".cosmetic-caption")!.textContent);
const slots = () => screen.getAllByTestId("wheel-slot");
const putButtons = () => screen.getAllByTestId("emote-put") as HTMLButtonElement[];

describe("wardrobe rules", () => {
  it.each([
    [{}, 2],
    [{ cape: null, wings: null }, 0],
    [{ hat: "hat_crown", effect: "effect_hearts" }, 4],
  ])("the equipped count of %j is %i", (over, count) => {
    expect(equippedCount(loadout(over))).toBe(count);
  });

  it.each([
    [0, 8, { x: 0, y: -110 }],
    [2, 8, { x: 110, y: 0 }],
    [4, 8, { x: 0, y: 110 }],
    [6, 8, { x: -110, y: 0 }],
    [1, 6, { x: 95.263, y: -55 }],
    [3, 6, { x: 0, y: 110 }],
  ])("slot %i of %i sits at %j from the hub", (k, n, at) => {
    expect(wheelSlotOffset(k, n)).toEqual(at);
  });
});

describe("CosmeticsPage", () => {
  beforeEach(() => { vi.useFakeTimers(); });
  afterEach(() => { vi.useRealTimers(); });

  it("shows a spinner until the wardrobe arrives, then the count and the capes with the worn one marked", async () => {
    let answer!: (w: unknown) => void;
    await mount({ get_wardrobe: () => new Promise((res) => { answer = res; }) });
    expect(screen.getByTestId("cosmetics-loading").querySelector(".spinner")!.className).toBe("spinner");
    answer(wardrobe());
    await tick();
    expect(screen.getByTestId("cosmetics-count").textContent).toBe("2 equipped");
    expect(captions()).toEqual(["None", "Pebble", "Ocean"]);
    expect(["None", "Pebble", "Ocean"].map((name) => screen.getByRole("button", { name }))).toEqual(cards());
    const worn = cards().filter((c) => c.getAttribute("aria-pressed") === "true");
    expect(worn).toEqual([cards()[1]]);
    expect(within(worn[0]).getByTestId("cosmetic-check")).toBeTruthy();
    expect(cards()[1].querySelector("img")!.getAttribute("src")).toBe("/cosmetics/cape_pebble.png");
  });

  it("a failed wardrobe read toasts and keeps the spinner, at rest", async () => {
    await mount({ get_wardrobe: new Fail("reading cosmetics.json: denied") });
    expect(toasts()).toEqual([["error", "reading cosmetics.json: denied"]]);
    expect(screen.getByTestId("cosmetics-loading").querySelector(".spinner")!.className).toBe("spinner still");
  });

  it.each([
    ["hat", 0, { hat: null }],
    ["hat", 1, { hat: "hat_crown" }],
    ["cape", 2, { cape: "cape_ocean" }],
    ["wings", 0, { wings: null }],
    ["effect", 1, { effect: "effect_hearts" }],
  ])("on the %s tab card %i sends the whole loadout with %j", async (tab, index, change) => {
    const fake = await mount({});
    fireEvent.click(screen.getByTestId(`cosmetics-tab-${tab}`));
    fireEvent.click(cards()[index]);
    await tick();
    expect(fake.callsOf("save_wardrobe")).toEqual([{ loadout: loadout(change) }]);
  });

  it("shows what was stored: an item the clean-up dropped is not marked, and the count follows", async () => {
    await mount({ save_wardrobe: (a: Args) => ({ ...(a.loadout as Loadout), hat: null, cape: null }) });
    fireEvent.click(screen.getByTestId("cosmetics-tab-hat"));
    fireEvent.click(cards()[1]);
    await tick();
    expect(cards()[0].getAttribute("aria-pressed")).toBe("true");
    expect(screen.getByTestId("cosmetics-count").textContent).toBe("1 equipped");
  });

  it("a failed save toasts and changes nothing", async () => {
    await mount({ save_wardrobe: new Fail("saving cosmetics.json: disk full") });
    fireEvent.click(cards()[2]);
    await tick();
    expect(toasts()).toEqual([["error", "saving cosmetics.json: disk full"]]);
    expect(cards()[1].getAttribute("aria-pressed")).toBe("true");
  });

  it("draws effects from the icon table and anything else from its picture", async () => {
    await mount({});
    fireEvent.click(screen.getByTestId("cosmetics-tab-effect"));
    expect(captions()).toEqual(["None", "Hearts", "Rainbow"]);
    expect(within(cards()[1]).getByTestId("cosmetic-icon")).toBeTruthy();
    expect(within(cards()[1]).queryByRole("img")).toBeNull();
    expect(cards()[2].querySelector("img")!.getAttribute("src")).toBe("/cosmetics/effect_rainbow.png");
  });

  it("fills the wheel: choose a slot, put an emote in it, and the slot choice clears after the save", async () => {
    const fake = await mount({});
    fireEvent.click(screen.getByTestId("cosmetics-tab-emotes"));
    expect(screen.queryByTestId("cosmetic-grid")).toBeNull();
    expect(slots().map((s) => s.textContent)).toEqual(WHEEL.map((id, k) => `${k + 1} ${id[0].toUpperCase()}${id.slice(1)}`));
    expect(slots()[2].style.left).toBe("calc(50% + 110px)");
    expect(screen.getByTestId("wheel-help").textContent).toBe("Hold B in game, point, release. Click a slot to change it.");
    expect(putButtons().every((b) => b.disabled && b.textContent === "Pick a slot")).toBe(true);
    const rows = screen.getAllByTestId("emote-row");
    expect(rows.map((r) => within(r).queryByText("On wheel") !== null)).toEqual([...WHEEL.map(() => true), false]);

    fireEvent.click(slots()[2]);
    expect(screen.getByTestId("wheel-help").textContent).toContain("Choose an emote for slot 3.");
    expect(putButtons().every((b) => !b.disabled && b.textContent === "Put in slot 3")).toBe(true);
    fireEvent.click(putButtons()[8]);
    await tick();
    const sent = [...WHEEL];
    sent[2] = "facepalm";
    expect(fake.callsOf("save_wardrobe")).toEqual([{ loadout: loadout({ wheel: sent }) }]);
    expect(slots()[2].textContent).toBe("3 Facepalm");
    expect(screen.getByTestId("wheel-help").textContent).toContain("Click a slot to change it.");
  });

  it("the same emote may stand in two slots", async () => {
    const fake = await mount({});
    fireEvent.click(screen.getByTestId("cosmetics-tab-emotes"));
    fireEvent.click(slots()[5]);
    fireEvent.click(putButtons()[0]);
    await tick();
    expect((fake.callsOf("save_wardrobe")[0].loadout as Loadout).wheel).toEqual(["wave", "clap", "cheer", "salute", "point", "wave", "bow", "dance"]);
    expect(slots().map((s) => s.textContent).filter((t) => t.endsWith("Wave"))).toEqual(["1 Wave", "6 Wave"]);
  });

  it("a failed wheel save keeps the chosen slot", async () => {
    await mount({ save_wardrobe: new Fail("saving cosmetics.json: read-only") });
    fireEvent.click(screen.getByTestId("cosmetics-tab-emotes"));
    fireEvent.click(slots()[1]);
    fireEvent.click(putButtons()[8]);
    await tick();
    expect(toasts()).toEqual([["error", "saving cosmetics.json: read-only"]]);
    expect(slots()[1].getAttribute("aria-pressed")).toBe("true");
    expect(slots()[1].textContent).toBe("2 Clap");
  });

  it.each([
    ["clicking the chosen slot again", () => fireEvent.click(slots()[4])],
    ["going to Capes and back", () => {
      fireEvent.click(screen.getByTestId("cosmetics-tab-cape"));
      fireEvent.click(screen.getByTestId("cosmetics-tab-emotes"));
    }],
  ])("%s clears the slot choice", async (_what, act) => {
    await mount({});
    fireEvent.click(screen.getByTestId("cosmetics-tab-emotes"));
    fireEvent.click(slots()[4]);
    expect(slots()[4].getAttribute("aria-pressed")).toBe("true");
    act();
    expect(slots().some((s) => s.getAttribute("aria-pressed") === "true")).toBe(false);
    expect(putButtons().every((b) => b.disabled)).toBe(true);
  });

  it("names a wheel entry that is not in the emote table by its id; six entries stand 60 degrees apart", async () => {
    await mount({ get_wardrobe: wardrobe({ wheel: ["wave", "mystery", "clap", "cheer", "salute", "point"] }) });
    fireEvent.click(screen.getByTestId("cosmetics-tab-emotes"));
    expect(slots()[1].textContent).toBe("2 mystery");
    expect(slots()[3].style.left).toBe("calc(50% + 0px)");
    expect(slots()[3].style.top).toBe("calc(50% + 110px)");
  });
});
