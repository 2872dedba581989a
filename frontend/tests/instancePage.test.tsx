import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { ContentEntry } from "../src/api/types";
import { isMissingText, InstancePage } from "../src/pages/instance/InstancePage";
import { sourceChip, summaryToast } from "../src/pages/instance/ContentTab";
import { fpsToastText, gameVersionOptions } from "../src/pages/instance/InstanceSettingsTab";
import { windowSize } from "../src/lib/instances";
import { memoryCeiling } from "../src/lib/format";
import { AppState, useApp, type AppApi } from "../src/state/AppState";
import { beforeFirstEffects } from "./act";
import { Fail, installFakeBridge, startupReplies, type Reply } from "./fakeBridge";

const entry = (filename: string, more: Partial<ContentEntry> = {}): ContentEntry => ({ kind: "mod", filename, enabled: true, ...more });

describe("instance page rules", () => {
  it.each([
    ["instance abc not found", true], ["Cannot find instance", true], ["instance.json is MISSING", true],
    ["reading instance.json: Permission denied", false],
  ])("load failure %s returns silently: %s", (text, silent) => expect(isMissingText(text)).toBe(silent));

  it.each([
    [{ installed: ["Sodium", "Lithium"], skipped: ["FerriteCore: no build", "ImmediatelyFast: no build"] },
      "Installed: Sodium, Lithium | Skipped: FerriteCore: no build; ImmediatelyFast: no build", "success"],
    [{ installed: [], skipped: ["Sodium: no build"] }, "Skipped: Sodium: no build", "info"],
    [{ installed: [], skipped: [], warnings: ["x"] }, "Nothing to install", "info"],
  ])("performance summary %o toasts %s", (summary, text, kind) => expect(summaryToast(summary)).toEqual({ text, kind }));

  it.each([
    [entry("pebblehorn-mod.jar", { projectId: "abc" }), "Pebblehorn"],
    [entry("sodium.jar", { projectId: "AANobbMI" }), "Modrinth"],
    [entry("mine.jar"), "Local file"],
  ])("source chip of %o is %s", (e, text) => expect(sourceChip(e).text).toBe(text));

  it.each([
    [null, "1.21.1", ["1.21.1"]],
    [[{ id: "1.21.2", type: "release" }, { id: "24w01a", type: "snapshot" }, { id: "a1.0", type: "old_alpha" }], "a1.0", ["1.21.2", "24w01a", "a1.0"]],
    [[{ id: "1.21.2", type: "release" }, { id: "a1.0", type: "old_alpha" }], "1.21.2", ["1.21.2"]],
  ])("game versions of %o with current %s", (versions, current, ids) => expect(gameVersionOptions(versions, current)).toEqual(ids));

  const AT_LEAST = "Window width must be a whole number of at least 320.";
  it.each([
    ["", { value: null }], ["  ", { value: null }], ["1920", { value: 1920 }], [" 01280 ", { value: 1280 }], ["320", { value: 320 }],
    ["4294967295", { value: 4294967295 }], ["4294967296", { error: "Window width can be at most 4294967295." }],
    ["319", { error: AT_LEAST }], ["1.920", { error: AT_LEAST }], ["1,920", { error: AT_LEAST }], ["1280.0", { error: AT_LEAST }],
    ["-5", { error: AT_LEAST }], ["+1280", { error: AT_LEAST }], ["1e3", { error: AT_LEAST }], ["\u0661\u0662\u0663\u0664", { error: AT_LEAST }],
  ])("window width text %j is %o", (text, result) => expect(windowSize(text, "Window width", 320)).toEqual(result));
  it.each([[[], "Already optimised"], [["VSync off", "Render distance 10"], "FPS Boost applied: VSync off, Render distance 10"]])(
    "FPS boost %o toasts %s", (labels, text) => expect(fpsToastText(labels)).toBe(text));
  it.each([[16384, 12800], [2048, 2048], [undefined, 6144]])("settings memory maximum of %s is %s", (total, max) =>
    expect(memoryCeiling(total, 0.8)).toBe(max));
});

/** Whether Save or Discard would act: they are marked unavailable, not disabled, so they keep the focus. */
const usable = (testId: string) => {
  const button = screen.getByTestId(testId) as HTMLButtonElement;
  expect(button.disabled).toBe(false);
  return button.getAttribute("aria-disabled") === "false";
};

const INST = {
  id: "a", name: "Survival", gameVersion: "1.21.1", loader: "fabric", loaderVersion: "0.16.0", memoryMb: 4096,
  playTimeSecs: 3660, clientEdition: false, uiPack: null, pebblehornMod: true, brindlePack: false,
  width: null, height: null, javaPath: null, jvmArgs: "",
  content: [entry("sodium.jar", { title: "Sodium", projectId: "AANobbMI", versionNumber: "0.6.0" }),
    entry("pack.zip", { kind: "datapack", title: "Terralith", world: "New World" })],
};

let app: AppApi;
function Probe() { app = useApp(); return null; }
const tick = (ms = 0) => act(async () => { await vi.advanceTimersByTimeAsync(ms); });

async function mountPage(replies: Record<string, Reply> = {}) {
  const onBack = vi.fn();
  const fake = installFakeBridge({
    ...startupReplies(), get_instance: INST, minecraft_versions: { versions: [] }, loader_versions: ["0.16.0"],
    list_accounts: { accounts: [{ id: "acc", kind: "offline", username: "Alex", uuid: "u" }], active: "acc" }, ...replies,
  });
  render(<AppState><Probe /><InstancePage id="a" onBack={onBack} /></AppState>);
  await tick();
  return { fake, onBack };
}

describe("InstancePage", () => {
  beforeEach(() => { vi.useFakeTimers(); });
  afterEach(() => { vi.useRealTimers(); });

  it("shows the head chips", async () => {
    await mountPage();
    expect(screen.getByTestId("inst-name").textContent).toBe("Survival");
    const chips = Array.from(screen.getByTestId("instance-page").querySelectorAll(".detail-main .chip")).map((c) => c.textContent);
    expect(chips).toEqual(["Fabric 0.16.0", "Minecraft 1.21.1", "4.0 GB RAM", "1h 1m played"]);
  });

  it.each([["instance a not found", []], ["reading instance.json: Permission denied", ["reading instance.json: Permission denied"]]])(
    "a failed load (%s) goes back, toasting %o", async (error, toasts) => {
      const { onBack } = await mountPage({ get_instance: new Fail(error) });
      expect(onBack).toHaveBeenCalled();
      expect(app.toasts.map((t) => t.text)).toEqual(toasts);
    });

  it("a change made before the settings tab's first effects have run is kept", async () => {
    await mountPage();
    beforeFirstEffects(() => screen.getByTestId("inst-tab-settings").click(), () => {
      const memory = screen.getByTestId("inst-set-memory") as HTMLInputElement;
      memory.value = "3072";
      memory.dispatchEvent(new Event("input", { bubbles: true }));
    });
    await tick();
    expect((screen.getByTestId("inst-set-memory") as HTMLInputElement).value).toBe("3072");
    expect(screen.getByText("Memory: 3.0 GB")).toBeTruthy();
  });

  it("removing content asks first, naming the entry and its world", async () => {
    const { fake } = await mountPage({ remove_content: { ...INST, content: [INST.content[0]] } });
    fireEvent.click(screen.getByText(/^Datapacks/));
    fireEvent.click(screen.getByTestId("content-remove"));
    const dialog = screen.getByRole("dialog");
    expect(dialog.textContent).toContain("Terralith");
    expect(dialog.textContent).toContain("New World");
    fireEvent.click(within(dialog).getByTestId("confirm-cancel"));
    expect(fake.callsOf("remove_content")).toEqual([]);
    fireEvent.click(screen.getByTestId("content-remove"));
    fireEvent.click(screen.getByTestId("confirm-ok"));
    await tick();
    expect(fake.callsOf("remove_content")).toEqual([{ id: "a", kind: "datapack", filename: "pack.zip" }]);
    expect(screen.getByText("No datapacks")).toBeTruthy();
  });

  it.each([
    ["a middle one", "B", ["A", "B", "C"], "Remove of C"],
    ["the first one", "A", ["A", "B", "C"], "Remove of B"],
    ["the last one", "C", ["A", "B", "C"], "Remove of B"],
    ["the only one", "A", ["A"], "the tab Mods 0"],
  ])("after removing %s the focus is on the next row's Remove, else the one before, else the kind's tab", async (_what, doomed, titles, focused) => {
    const mods = titles.map((t) => entry(`${t}.jar`, { title: t }));
    await mountPage({
      get_instance: { ...INST, content: mods },
      remove_content: (a: Record<string, unknown>) => ({ ...INST, content: mods.filter((m) => m.filename !== a.filename) }),
    });
    const remove = screen.getAllByTestId("content-remove")[titles.indexOf(doomed)];
    remove.focus();
    fireEvent.click(remove);
    fireEvent.click(screen.getByTestId("confirm-ok"));
    await tick();
    expect(screen.queryAllByTestId("content-row").map((r) => r.querySelector(".content-title")!.textContent)).toEqual(titles.filter((t) => t !== doomed));
    const active = document.activeElement!;
    const row = active.closest("[data-testid=content-row]");
    expect(active.matches("[data-testid=content-remove]") ? `Remove of ${row!.querySelector(".content-title")!.textContent}`
      : active.matches(".tab.active") ? `the tab ${active.textContent}` : active.tagName).toBe(focused);
  });

  it.each([
    ["Mods", "Remove Sodium"],
    ["Datapacks", "Remove Terralith, world New World"],
  ])("a row's Remove among %s is named by its row, and keeps its tooltip", async (tab, name) => {
    await mountPage();
    fireEvent.click(screen.getByText(new RegExp(`^${tab}`)));
    const remove = screen.getByTestId("content-remove");
    expect(screen.getByRole("button", { name })).toBe(remove);
    expect(remove.title).toBe("Remove");
  });

  it("the focus the player moves to the kind's tab while a removal runs stays there", async () => {
    const mods = ["A", "B", "C"].map((t) => entry(`${t}.jar`, { title: t }));
    let answer!: (inst: typeof INST) => void;
    await mountPage({
      get_instance: { ...INST, content: mods },
      remove_content: () => new Promise((resolve) => { answer = resolve; }),
    });
    const remove = screen.getAllByTestId("content-remove")[1];
    remove.focus();
    fireEvent.click(remove);
    fireEvent.click(screen.getByTestId("confirm-ok"));
    await tick();
    expect(document.activeElement).toBe(remove);
    const tab = screen.getByText(/^Mods/);
    tab.focus();
    answer({ ...INST, content: mods.filter((m) => m.title !== "B") });
    await tick();
    expect(screen.getAllByTestId("content-row")).toHaveLength(2);
    expect(document.activeElement).toBe(tab);
  });

  it("a removal that fails leaves the focus on the row's Remove", async () => {
    await mountPage({ remove_content: new Fail("removing sodium.jar: Permission denied") });
    const remove = screen.getByTestId("content-remove");
    remove.focus();
    fireEvent.click(remove);
    fireEvent.click(screen.getByTestId("confirm-ok"));
    await tick();
    expect(app.toasts.map((t) => t.text)).toEqual(["removing sodium.jar: Permission denied"]);
    expect(document.activeElement).toBe(remove);
  });

  it("deleting asks with the name, goes back at once, then deletes", async () => {
    const { fake, onBack } = await mountPage({ delete_instance: null });
    fireEvent.click(screen.getByTestId("inst-delete"));
    expect(screen.getByRole("dialog").querySelector("b")!.textContent).toBe("Survival");
    expect(fake.callsOf("delete_instance")).toEqual([]);
    fireEvent.click(screen.getByText("Delete permanently"));
    expect(onBack).toHaveBeenCalled();
    await tick();
    expect(fake.callsOf("delete_instance")).toEqual([{ id: "a" }]);
    expect(app.toasts.map((t) => t.text)).toEqual(["Deleted Survival"]);
  });

  const LEFT = "The instance was deleted; what is left of it goes at the next start: removing /d/instances/.delete-7-abcdef/x: Permission denied";
  it.each([
    ["gone from the list", "info", []],
    ["still listed", "error", [INST]],
  ])("a failed delete of an instance %s is told as %s", async (_case, kind, listed) => {
    await mountPage({ delete_instance: new Fail(LEFT), list_instances: listed });
    fireEvent.click(screen.getByTestId("inst-delete"));
    fireEvent.click(screen.getByText("Delete permanently"));
    await tick();
    expect(app.toasts.map((t) => [t.text, t.kind])).toEqual([[LEFT, kind]]);
  });

  it("Delete is disabled and Stop replaces Play while the instance runs", async () => {
    await mountPage({ running_instances: ["a"] });
    expect((screen.getByTestId("inst-delete") as HTMLButtonElement).disabled).toBe(true);
    expect(screen.getByTestId("inst-stop")).toBeTruthy();
  });

  it("duplicate sends the name untrimmed and stays open on failure", async () => {
    const { fake } = await mountPage({ duplicate_instance: new Fail("Instance name must be 1-64 characters") });
    fireEvent.click(screen.getByTestId("inst-duplicate"));
    expect((screen.getByTestId("duplicate-name") as HTMLInputElement).value).toBe("Survival copy");
    fireEvent.input(screen.getByTestId("duplicate-name"), { target: { value: "  " } });
    fireEvent.click(screen.getByTestId("duplicate-ok"));
    await tick();
    expect(fake.callsOf("duplicate_instance")).toEqual([{ id: "a", name: "  " }]);
    expect(screen.getByRole("dialog")).toBeTruthy();
  });

  it.each([["", 0], ["   ", 0], ["Survival", 0], ["  Creative ", 1]])("renaming to %j calls update %s times", async (text, calls) => {
    const { fake } = await mountPage({ update_instance: (a: Record<string, unknown>) => a.instance });
    fireEvent.click(screen.getByTestId("inst-name"));
    fireEvent.input(screen.getByTestId("inst-rename"), { target: { value: text } });
    fireEvent.blur(screen.getByTestId("inst-rename"));
    await tick();
    expect(fake.callsOf("update_instance").map((a) => (a.instance as { name: string }).name)).toEqual(calls ? ["Creative"] : []);
  });

  it("Escape ends renaming without saving", async () => {
    const { fake } = await mountPage({ update_instance: (a: Record<string, unknown>) => a.instance });
    fireEvent.click(screen.getByTestId("inst-name"));
    fireEvent.input(screen.getByTestId("inst-rename"), { target: { value: "Other" } });
    fireEvent.keyDown(screen.getByTestId("inst-rename"), { key: "Escape" });
    await tick();
    expect(fake.callsOf("update_instance")).toEqual([]);
    expect(screen.getByTestId("inst-name").textContent).toBe("Survival");
  });

  it("settings: edits are saved as a whole; a normalised reply keeps Save enabled", async () => {
    const { fake } = await mountPage({ update_instance: (a: Record<string, unknown>) => ({ ...(a.instance as object), name: "Survival" }) });
    fireEvent.click(screen.getByTestId("inst-tab-settings"));
    await tick();
    const save = screen.getByTestId("inst-set-save") as HTMLButtonElement;
    expect(usable("inst-set-save")).toBe(false);
    fireEvent.input(screen.getByTestId("inst-set-name"), { target: { value: " Survival " } });
    fireEvent.input(screen.getByTestId("inst-set-width"), { target: { value: "1280" } });
    fireEvent.input(screen.getByTestId("inst-set-java"), { target: { value: "/usr/lib/jvm/java-21/bin/java" } });
    fireEvent.click(screen.getByText("Generational ZGC (Java 21+)"));
    expect(screen.getByRole("textbox", { name: "JVM arguments" })).toBe(screen.getByTestId("inst-set-jvm"));
    fireEvent.click(screen.getByTestId("inst-set-ui-pack"));
    fireEvent.click(save);
    await tick();
    expect(fake.callsOf("update_instance")[0].instance).toEqual({
      ...INST, name: " Survival ", width: 1280, javaPath: "/usr/lib/jvm/java-21/bin/java", jvmArgs: "-XX:+UseZGC -XX:+ZGenerational", uiPack: true,
    });
    expect(app.toasts.map((t) => t.text)).toEqual(["Instance saved"]);
    expect(usable("inst-set-save")).toBe(true);
  });

  it.each([["inst-set-save", 1], ["inst-set-discard", 0]])("settings: %s keeps the focus when it has done its work", async (testId, saves) => {
    const { fake } = await mountPage({ update_instance: (a: Record<string, unknown>) => a.instance });
    fireEvent.click(screen.getByTestId("inst-tab-settings"));
    await tick();
    fireEvent.input(screen.getByTestId("inst-set-name"), { target: { value: "Other" } });
    const button = screen.getByTestId(testId);
    button.focus();
    fireEvent.click(button);
    await tick();
    expect(usable(testId)).toBe(false);
    expect(document.activeElement).toBe(button);
    // Pressed again with nothing to do, it does nothing.
    fireEvent.click(button);
    await tick();
    expect(fake.callsOf("update_instance")).toHaveLength(saves);
    expect((screen.getByTestId("inst-set-name") as HTMLInputElement).value).toBe(saves ? "Other" : "Survival");
  });

  /** Types `text` into a field one key at a time, as the window hands each key to the page. */
  async function typeKeys(field: HTMLInputElement, text: string) {
    const shown: string[] = [];
    field.focus();
    fireEvent.input(field, { target: { value: "" } });
    for (const ch of text) {
      fireEvent.input(field, { target: { value: field.value + ch } });
      await tick();
      shown.push(field.value);
    }
    return shown;
  }

  it.each([
    ["inst-set-width", "1.920", "Window width must be a whole number of at least 320."],
    ["inst-set-width", "1280.5", "Window width must be a whole number of at least 320."],
    ["inst-set-width", "1.5", "Window width must be a whole number of at least 320."],
    ["inst-set-width", "1,920", "Window width must be a whole number of at least 320."],
    ["inst-set-width", "-5", "Window width must be a whole number of at least 320."],
    ["inst-set-width", "200", "Window width must be a whole number of at least 320."],
    ["inst-set-height", "239", "Window height must be a whole number of at least 240."],
  ])("settings: %s typed as %j stays as typed and is refused at the field", async (testId, text, message) => {
    const { fake } = await mountPage({ update_instance: (a: Record<string, unknown>) => a.instance });
    fireEvent.click(screen.getByTestId("inst-tab-settings"));
    await tick();
    const field = screen.getByTestId(testId) as HTMLInputElement;
    const typed = Array.from(text, (_, i) => text.slice(0, i + 1));
    expect(await typeKeys(field, text)).toEqual(typed);
    // Refused text counts as a change: Save can be pressed and says why it does not save.
    expect(usable("inst-set-save")).toBe(true);
    fireEvent.click(screen.getByTestId("inst-set-save"));
    await tick();
    expect(fake.callsOf("update_instance")).toEqual([]);
    expect(app.toasts).toEqual([]);
    expect(field.value).toBe(text);
    expect(document.activeElement).toBe(field);
    const label = testId === "inst-set-width" ? "Window width" : "Window height";
    expect(screen.getByRole("textbox", { name: label, description: message })).toBe(field);
    expect(field.getAttribute("aria-invalid")).toBe("true");
    // Mended, the message goes and the value is saved as shown.
    await typeKeys(field, "1920");
    fireEvent.blur(field);
    expect(screen.queryByText(message)).toBeNull();
    fireEvent.click(screen.getByTestId("inst-set-save"));
    await tick();
    expect(fake.callsOf("update_instance").map((a) => (a.instance as Record<string, unknown>)[label === "Window width" ? "width" : "height"]))
      .toEqual([1920]);
    expect(app.toasts.map((t) => t.text)).toEqual(["Instance saved"]);
  });

  it("settings: a size's message shows from a refused save on, a good size reads as stored, an emptied one is the default", async () => {
    const { fake } = await mountPage({ get_instance: { ...INST, width: 1280, height: 720 }, update_instance: (a: Record<string, unknown>) => a.instance });
    fireEvent.click(screen.getByTestId("inst-tab-settings"));
    await tick();
    const width = screen.getByTestId("inst-set-width") as HTMLInputElement;
    const height = screen.getByTestId("inst-set-height") as HTMLInputElement;
    expect([width.value, height.value]).toEqual(["1280", "720"]);
    await typeKeys(width, "2");
    fireEvent.blur(width);
    // Not while typing on, nor as the field is left: the message would move the Save button under the pointer.
    expect(screen.queryByTestId("inst-set-width-error")).toBeNull();
    expect(usable("inst-set-save")).toBe(true);
    fireEvent.click(screen.getByTestId("inst-set-save"));
    expect(screen.getByTestId("inst-set-width-error").textContent).toContain("at least 320");
    await typeKeys(width, "25");
    expect(screen.getByTestId("inst-set-width-error").textContent).toContain("at least 320"); // told, it follows the text
    await typeKeys(width, " 02560");
    expect(screen.queryByTestId("inst-set-width-error")).toBeNull();
    fireEvent.blur(width);
    expect(width.value).toBe("2560");
    await typeKeys(height, "");
    fireEvent.blur(height);
    expect(height.value).toBe("");
    fireEvent.click(screen.getByTestId("inst-set-save"));
    await tick();
    expect(fake.callsOf("update_instance").map((a) => { const i = a.instance as Record<string, unknown>; return [i.width, i.height]; }))
      .toEqual([[2560, null]]);
    // Discard takes back what was typed, refused or not.
    await typeKeys(width, "1.5");
    fireEvent.click(screen.getByTestId("inst-set-discard"));
    expect(width.value).toBe("2560");
  });

  it("settings: changing the game version clears the loader version and asks for the new builds; Vanilla hides the field", async () => {
    const { fake } = await mountPage({ minecraft_versions: { versions: [{ id: "1.21.2", type: "release" }, { id: "1.21.1", type: "release" }] } });
    fireEvent.click(screen.getByTestId("inst-tab-settings"));
    await tick();
    fireEvent.change(screen.getByTestId("inst-set-version"), { target: { value: "1.21.2" } });
    await tick();
    expect((screen.getByTestId("inst-set-loader-version") as HTMLSelectElement).value).toBe("");
    expect(fake.callsOf("loader_versions").map((a) => a.game)).toEqual(["1.21.1", "1.21.2"]);
    fireEvent.change(screen.getByTestId("inst-set-loader"), { target: { value: "vanilla" } });
    await tick();
    expect(screen.queryByTestId("inst-set-loader-version")).toBeNull();
    expect(fake.callsOf("loader_versions")).toHaveLength(2);
  });

  it("settings: Detect lists Java, a row sets the path, Auto clears it, Discard restores the instance", async () => {
    await mountPage({ detect_java: [{ path: "/opt/jdk-21/bin/java", version: "21.0.5", major: 21, source: "JAVA_HOME" }] });
    fireEvent.click(screen.getByTestId("inst-tab-settings"));
    fireEvent.click(screen.getByTestId("inst-set-detect"));
    await tick();
    expect(screen.getByText("/opt/jdk-21/bin/java").getAttribute("title")).toBe("/opt/jdk-21/bin/java"); // cut paths show whole on hover
    fireEvent.click(screen.getByText("/opt/jdk-21/bin/java"));
    expect((screen.getByTestId("inst-set-java") as HTMLInputElement).value).toBe("/opt/jdk-21/bin/java");
    expect(screen.queryByTestId("inst-set-java-list")).toBeNull();
    expect(usable("inst-set-discard")).toBe(true);
    fireEvent.click(screen.getByTestId("inst-set-detect"));
    await tick();
    fireEvent.click(screen.getByText("Use the official runtime for this version"));
    expect((screen.getByTestId("inst-set-java") as HTMLInputElement).value).toBe("");
    fireEvent.input(screen.getByTestId("inst-set-name"), { target: { value: "Other" } });
    fireEvent.click(screen.getByTestId("inst-set-discard"));
    expect((screen.getByTestId("inst-set-name") as HTMLInputElement).value).toBe("Survival");
    expect(usable("inst-set-save")).toBe(false);
  });

  it("settings: an empty Java list says automatic mode downloads one", async () => {
    await mountPage({ detect_java: [] });
    fireEvent.click(screen.getByTestId("inst-tab-settings"));
    fireEvent.click(screen.getByTestId("inst-set-detect"));
    await tick();
    expect(screen.getByTestId("inst-set-java-list").textContent).toContain("No Java found. Automatic mode downloads the right one.");
  });

  it("Play without an account goes to the accounts page", async () => {
    const { fake } = await mountPage({ list_accounts: { accounts: [], active: null } });
    fireEvent.click(screen.getByTestId("inst-play"));
    await tick();
    expect(app.page).toBe("accounts");
    expect(app.toasts.map((t) => t.text)).toEqual(["Add an account first."]);
    expect(fake.callsOf("launch_instance")).toEqual([]);
  });
});
