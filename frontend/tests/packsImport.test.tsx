import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import type { ReactElement } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ImportDialog } from "../src/components/ImportDialog";
import { InstancesPage } from "../src/pages/InstancesPage";
import { ModpacksPage } from "../src/pages/ModpacksPage";
import { AppState, useApp, type AppApi } from "../src/state/AppState";
import { Fail, installFakeBridge, startupReplies, type Reply } from "./fakeBridge";

let app: AppApi;
function Probe() { app = useApp(); return null; }
const tick = (ms = 0) => act(async () => { await vi.advanceTimersByTimeAsync(ms); });

async function mount(ui: ReactElement, replies: Record<string, Reply>) {
  const fake = installFakeBridge({ ...startupReplies(), ...replies });
  render(<AppState><Probe />{ui}</AppState>);
  await tick();
  return fake;
}
const toasts = () => app.toasts.map((t) => [t.kind, t.text]);

const packed = { id: "p", name: "Adrenaline", gameVersion: "1.21.1", loader: "fabric",
  pack: { name: "Adrenaline", versionNumber: "1.2.0", projectId: "PROJ", versionId: "v2" },
  content: [{ kind: "mod", filename: "a.jar", enabled: true }, { kind: "resourcepack", filename: "b.zip", enabled: true }] };
const fromFile = { id: "l", name: "Local pack", gameVersion: "1.20.1", loader: "quilt", pack: { name: "Local", versionNumber: "1" }, content: [] };
const modded = { id: "m", name: "My Fabric", gameVersion: "1.21.1", loader: "fabric", content: [{ kind: "mod", filename: "c.jar", enabled: true }] };
const vanilla = { id: "v", name: "Plain", gameVersion: "1.21.1", loader: "vanilla" };
const pv = (id: string, number: string) => ({ id, version_number: number, loaders: ["fabric"], game_versions: ["1.21", "1.21.1"] });

describe("ModpacksPage", () => {
  beforeEach(() => { vi.useFakeTimers(); });
  afterEach(() => { vi.useRealTimers(); });

  it("lists installed and custom packs; Versions opens only the dialog; Switch moves the pack", async () => {
    const fake = await mount(<ModpacksPage />, {
      list_instances: [packed, fromFile, modded, vanilla],
      modrinth_versions: [pv("v3", "1.3.0"), pv("v2", "1.2.0")], modpack_install: packed,
    });
    const packs = within(screen.getByTestId("packs-installed")).getAllByTestId("pack-card");
    expect(packs.map((c) => c.querySelector(".inst-card-name")!.textContent)).toEqual(["Adrenaline", "Local pack"]);
    expect(packs[0].textContent).toContain("Adrenaline 1.2.0");
    expect(packs[0].textContent).toContain("2 files");
    expect(within(packs[1]).queryByRole("button", { name: "Versions" })).toBeNull();
    expect(screen.getAllByTestId("custom-card").map((c) => c.textContent)).toEqual(["MMy FabricFabric 1.21.1 - 1 mods"]);
    expect(screen.getByRole("button", { name: "My Fabric, Fabric 1.21.1, 1 mods" })).toBe(screen.getByTestId("custom-card"));
    expect(["Adrenaline, Adrenaline 1.2.0, Fabric 1.21.1, 2 files", "Local pack, Local 1, Quilt 1.20.1, 0 files"]
      .map((name) => screen.getByRole("button", { name }))).toEqual(packs);

    fireEvent.click(within(packs[0]).getByRole("button", { name: "Versions" })); await tick();
    expect(app.openInstance).toBeNull();
    expect(fake.callsOf("modrinth_versions")).toEqual([{ id: "PROJ", loaders: null, gameVersions: null }]);
    const rows = within(screen.getByTestId("pack-versions")).getAllByText(/^1\.\d\.0$/).map((n) => n.closest(".version-row")!);
    expect(within(rows[1] as HTMLElement).getByText("Installed")).toBeTruthy();
    expect(within(rows[1] as HTMLElement).queryByRole("button")).toBeNull();
    fireEvent.click(within(rows[0] as HTMLElement).getByRole("button", { name: "Switch" })); await tick();
    expect(fake.callsOf("modpack_install")).toEqual([{ versionId: "v3", existing: "p" }]);
    expect(toasts()).toEqual([["success", "Adrenaline is now on 1.3.0"]]);
    expect(screen.queryByTestId("pack-versions")).toBeNull();

    fireEvent.click(packs[1]);
    expect([app.page, app.openInstance]).toEqual(["instances", "l"]);
  });

  it("without packs: both empty states", async () => {
    await mount(<ModpacksPage />, { list_instances: [vanilla] });
    expect(screen.getByText("No modpacks installed")).toBeTruthy();
    expect(screen.getByText("Create a custom pack, then add mods from the Mods page.")).toBeTruthy();
  });

  it.each([
    ["a cancelled dialog", null],
    ["several files", ["/a.mrpack", "/b.mrpack"]],
  ])("%s imports nothing", async (_, choice) => {
    const fake = await mount(<ModpacksPage />, { "dialog:open": choice, modpack_import: packed });
    fireEvent.click(screen.getByTestId("packs-import")); await tick();
    expect(fake.callsOf("dialog:open")).toEqual([{ multiple: false, filters: [{ name: "Modrinth modpack", extensions: ["mrpack"] }] }]);
    expect(fake.callsOf("modpack_import")).toEqual([]);
  });

  it("an imported pack file opens the new instance; a failure is an error toast", async () => {
    const fake = await mount(<ModpacksPage />, { "dialog:open": "/home/p/pack.mrpack", modpack_import: packed });
    fireEvent.click(screen.getByTestId("packs-import")); await tick();
    expect(fake.callsOf("modpack_import")).toEqual([{ path: "/home/p/pack.mrpack" }]);
    expect(toasts()).toEqual([["success", "Imported Adrenaline"]]);
    expect([app.page, app.openInstance]).toEqual(["instances", "p"]);
    fake.replies.modpack_import = new Fail("not a Modrinth modpack: modrinth.index.json is missing");
    fireEvent.click(screen.getByTestId("packs-import")); await tick();
    expect(toasts().at(-1)).toEqual(["error", "not a Modrinth modpack: modrinth.index.json is missing"]);
  });

  it("Browse modpacks shows the catalogue for modpacks and My modpacks goes back", async () => {
    const fake = await mount(<ModpacksPage />, { modrinth_search: { total_hits: 0, hits: [] } });
    fireEvent.click(screen.getByRole("button", { name: "Browse modpacks" })); await tick();
    expect(screen.getByTestId("content-browser")).toBeTruthy();
    expect(fake.callsOf("modrinth_search").at(-1)).toMatchObject({ query: { projectType: "modpack" } });
    fireEvent.click(screen.getByRole("tab", { name: "My modpacks" }));
    expect(screen.getByTestId("modpacks-page")).toBeTruthy();
  });
});

const survival = { launcher: "Minecraft Launcher", name: "Survival", gameDir: "/home/p/.minecraft", gameVersion: "1.21.1",
  loader: "fabric", loaderVersion: "0.16.9", mods: 12, worlds: 3, resourcepacks: 2 };
const unknown = { launcher: "Fernbrook", name: "Old", gameDir: "/games/old", gameVersion: null, loader: "vanilla", loaderVersion: null, mods: 0, worlds: 1, resourcepacks: 0 };

describe("ImportDialog", () => {
  beforeEach(() => { vi.useFakeTimers(); });
  afterEach(() => { vi.useRealTimers(); });

  it("lists what the scan found and imports a candidate in the background", async () => {
    const onClose = vi.fn();
    const onImported = vi.fn();
    const made = { id: "n", name: "Survival (Minecraft Launcher)", gameVersion: "1.21.1", loader: "fabric",
      content: [{ kind: "mod", filename: "a.jar", enabled: true }, { kind: "mod", filename: "b.jar", enabled: true }, { kind: "shader", filename: "s.zip", enabled: true }] };
    const fake = await mount(<ImportDialog onClose={onClose} onImported={onImported} />, { import_scan: [survival, unknown], import_instance: made });
    const rows = screen.getAllByTestId("import-candidate");
    expect(rows.map((r) => r.querySelector(".small")!.textContent)).toEqual(["Fabric 1.21.1 (0.16.9)", "Version unknown"]);
    expect(rows[0].textContent).toContain("12 mods3 worlds2 packs");
    expect(["Minecraft Launcher, Survival, Fabric 1.21.1 (0.16.9), 12 mods, 3 worlds, 2 packs",
      "Fernbrook, Old, Version unknown, 0 mods, 1 worlds, 0 packs"].map((name) => screen.getByRole("button", { name }))).toEqual(rows);
    fireEvent.click(rows[0]);
    expect((screen.getByTestId("import-name") as HTMLInputElement).value).toBe("Survival (Minecraft Launcher)");
    fireEvent.input(screen.getByTestId("import-loader-version"), { target: { value: "  " } });
    // The rows are check boxes a keyboard reaches: Space toggles, a click too.
    const worlds = screen.getByRole("checkbox", { name: "Worlds" });
    expect([worlds.tabIndex, worlds.getAttribute("aria-checked")]).toEqual([0, "true"]);
    fireEvent.keyDown(worlds, { key: " " });
    expect(worlds.getAttribute("aria-checked")).toBe("false");
    const configs = screen.getByRole("checkbox", { name: "Mod configs and menus" });
    fireEvent.keyDown(configs, { key: " " });
    fireEvent.click(configs);
    expect(screen.getAllByRole("checkbox")).toHaveLength(7);
    fireEvent.click(screen.getByTestId("import-run")); await tick();
    expect(onClose).toHaveBeenCalled();
    expect(fake.callsOf("import_instance")).toEqual([{ request: {
      gameDir: "/home/p/.minecraft", name: "Survival (Minecraft Launcher)", gameVersion: "1.21.1", loader: "fabric", loaderVersion: null,
      include: ["mods", "config", "resourcepacks", "shaderpacks", "options", "screenshots"] } }]);
    expect(toasts()).toEqual([["info", "Importing Survival (Minecraft Launcher)... you can keep using the launcher"],
      ["success", "Imported Survival (Minecraft Launcher): 2 mods"]]);
    expect(onImported).toHaveBeenCalledWith(made);
  });

  it("what the import could not read is an error toast after the success", async () => {
    for (const [unreadable, text] of [[1, "1 file or folder could not be read and was left out"],
      [3, "3 files or folders could not be read and were left out"]] as const) {
      const made = { id: "n", name: "Worlds", gameVersion: "1.21.1", loader: "fabric", content: [], unreadable };
      await mount(<ImportDialog onClose={() => {}} onImported={() => {}} />, { import_scan: [survival], import_instance: made });
      fireEvent.click(screen.getAllByTestId("import-candidate")[0]);
      fireEvent.click(screen.getByTestId("import-run")); await tick();
      expect(toasts().slice(1)).toEqual([["success", "Imported Worlds: 0 mods"], ["error", text]]);
      cleanup();
    }
  });

  it("an undetected version warns and keeps Import off until one is typed; Back returns without scanning", async () => {
    const fake = await mount(<ImportDialog onClose={() => {}} onImported={() => {}} />, { import_scan: [unknown] });
    fireEvent.click(screen.getByTestId("import-candidate"));
    expect(screen.getByText("Could not detect it, type the version this folder used.")).toBeTruthy();
    expect(screen.queryByTestId("import-loader-version")).toBeNull();
    expect((screen.getByTestId("import-run") as HTMLButtonElement).disabled).toBe(true);
    fireEvent.input(screen.getByTestId("import-version"), { target: { value: "1.8.9" } });
    expect((screen.getByTestId("import-run") as HTMLButtonElement).disabled).toBe(false);
    fireEvent.click(screen.getByRole("button", { name: "Back" }));
    expect(screen.getAllByTestId("import-candidate").length).toBe(1);
    expect(fake.callsOf("import_scan").length).toBe(1);
  });

  it("a candidate chosen from the keyboard moves the focus to the form, and Back to the list", async () => {
    await mount(<ImportDialog onClose={() => {}} onImported={() => {}} />, { import_scan: [survival, unknown] });
    const row = screen.getAllByTestId("import-candidate")[1];
    row.focus();
    fireEvent.click(row); // what Enter on a focused button does
    await tick();
    expect(document.activeElement).toBe(screen.getByTestId("import-name"));
    fireEvent.click(screen.getByRole("button", { name: "Back" }));
    await tick();
    expect(document.activeElement).toBe(screen.getAllByTestId("import-candidate")[0]);
  });

  it("a failed scan is an error toast and the empty card; a cancelled folder dialog changes nothing; a picked folder is chosen", async () => {
    const fake = await mount(<ImportDialog onClose={() => {}} onImported={() => {}} />, {
      import_scan: new Fail("scan failed"), "dialog:open": null, import_scan_folder: { ...survival, launcher: "Folder" },
    });
    expect(toasts()).toEqual([["error", "scan failed"]]);
    expect(screen.getByText(/No other launchers found/)).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Choose a folder..." })); await tick();
    expect(fake.callsOf("import_scan_folder")).toEqual([]);
    fake.replies["dialog:open"] = "/games/x";
    fireEvent.click(screen.getByRole("button", { name: "Choose a folder..." })); await tick();
    expect(fake.callsOf("dialog:open").at(-1)).toEqual({ directory: true, multiple: false, title: "Pick a Minecraft game folder or instance folder" });
    expect(fake.callsOf("import_scan_folder")).toEqual([{ path: "/games/x" }]);
    expect(screen.getByText("Import from Folder")).toBeTruthy();
  });

  it("opens from the instances page; a failed import is an error toast after the dialog closed", async () => {
    await mount(<InstancesPage />, { import_scan: [survival], import_instance: new Fail("copying mods: No space left on device") });
    fireEvent.click(screen.getByTestId("instances-import")); await tick();
    fireEvent.click(screen.getByTestId("import-candidate"));
    fireEvent.click(screen.getByTestId("import-run")); await tick();
    expect(screen.queryByTestId("import-form")).toBeNull();
    expect(toasts().at(-1)).toEqual(["error", "copying mods: No space left on device"]);
  });
});
