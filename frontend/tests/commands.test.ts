import { beforeEach, describe, expect, it } from "vitest";
import { commandApi } from "../src/api/commands";
import { Fail, installFakeBridge, type FakeBridge } from "./fakeBridge";

type Case = [method: keyof typeof commandApi, params: unknown[], cmd: string, args: Record<string, unknown>];

const inst = { id: "a1", name: "Survival" };
const CASES: Case[] = [
  ["importScan", [], "import_scan", {}],
  ["importScanFolder", ["/x"], "import_scan_folder", { path: "/x" }],
  ["importInstance", [{ name: "n" }], "import_instance", { request: { name: "n" } }],
  ["fpsBoost", ["a1"], "apply_fps_boost", { id: "a1" }],
  ["getSkin", ["acc"], "get_skin", { accountId: "acc" }],
  ["uploadSkin", ["acc", "/s.png", true], "upload_skin", { accountId: "acc", path: "/s.png", slim: true }],
  ["resetSkin", ["acc"], "reset_skin", { accountId: "acc" }],
  ["wardrobe", [], "get_wardrobe", {}],
  ["saveWardrobe", [{ cape: "cape_ember" }], "save_wardrobe", { loadout: { cape: "cape_ember" } }],
  ["getSettings", [], "get_settings", {}],
  ["saveSettings", [{ accent: "#fff" }], "save_settings", { s: { accent: "#fff" } }],
  ["systemInfo", [], "system_info", {}],
  ["detectJava", [], "detect_java", {}],
  ["testJava", ["/usr/bin/java"], "test_java", { path: "/usr/bin/java" }],
  ["openFolder", ["instance", "a1"], "open_folder", { kind: "instance", instance: "a1" }],
  ["openFolder", ["data"], "open_folder", { kind: "data" }],
  ["minecraftVersions", [], "minecraft_versions", {}],
  ["loaderVersions", ["fabric", "1.21.1"], "loader_versions", { loader: "fabric", game: "1.21.1" }],
  ["listInstances", [], "list_instances", {}],
  ["getInstance", ["a1"], "get_instance", { id: "a1" }],
  ["quickStart", [], "quick_start_client", {}],
  ["clientVersions", [], "client_versions", {}],
  ["createInstance", ["N", "1.21.1", "fabric", "0.16.0", 4096], "create_instance",
    { name: "N", gameVersion: "1.21.1", loader: "fabric", loaderVersion: "0.16.0", memoryMb: 4096 }],
  ["updateInstance", [inst], "update_instance", { instance: inst }],
  ["deleteInstance", ["a1"], "delete_instance", { id: "a1" }],
  ["duplicateInstance", ["a1", "Copy"], "duplicate_instance", { id: "a1", name: "Copy" }],
  ["repairInstance", ["a1"], "repair_instance", { id: "a1" }],
  ["installInstance", ["a1"], "install_instance", { id: "a1" }],
  ["setContentEnabled", ["a1", "mod", "m.jar", false], "set_content_enabled", { id: "a1", kind: "mod", filename: "m.jar", enabled: false }],
  ["removeContent", ["a1", "mod", "m.jar"], "remove_content", { id: "a1", kind: "mod", filename: "m.jar" }],
  ["listWorlds", ["a1"], "list_worlds", { id: "a1" }],
  ["launch", ["a1", "acc"], "launch_instance", { id: "a1", accountId: "acc", server: null }],
  ["launch", ["a1", "acc", "mc.example.net"], "launch_instance", { id: "a1", accountId: "acc", server: "mc.example.net" }],
  ["kill", ["a1"], "kill_instance", { id: "a1" }],
  ["running", [], "running_instances", {}],
  ["gameStats", [], "game_stats", {}],
  ["accounts", [], "list_accounts", {}],
  ["addOffline", ["Steve"], "add_offline_account", { username: "Steve" }],
  ["removeAccount", ["acc"], "remove_account", { id: "acc" }],
  ["setActiveAccount", ["acc"], "set_active_account", { id: "acc" }],
  ["microsoftLogin", [], "microsoft_login", {}],
  ["microsoftBegin", [], "microsoft_begin", {}],
  ["microsoftFinish", [{ deviceCode: "d" }], "microsoft_finish", { code: { deviceCode: "d" } }],
  ["search", [{ query: "sodium" }], "modrinth_search", { query: { query: "sodium" } }],
  ["project", ["AANobbMI"], "modrinth_project", { id: "AANobbMI" }],
  ["versions", ["AANobbMI"], "modrinth_versions", { id: "AANobbMI", loaders: null, gameVersions: null }],
  ["versions", ["AANobbMI", ["fabric"], ["1.21.1"]], "modrinth_versions", { id: "AANobbMI", loaders: ["fabric"], gameVersions: ["1.21.1"] }],
  ["install", ["a1", "v1"], "modrinth_install", { instance: "a1", versionId: "v1", world: null }],
  ["install", ["a1", "v1", "World"], "modrinth_install", { instance: "a1", versionId: "v1", world: "World" }],
  ["installProject", ["a1", "p1"], "modrinth_install_project", { instance: "a1", projectId: "p1", world: null }],
  ["checkUpdates", ["a1"], "check_updates", { instance: "a1" }],
  ["installPerformance", ["a1"], "install_performance_mods", { instance: "a1" }],
  ["modpackInstall", ["v1"], "modpack_install", { versionId: "v1", existing: null }],
  ["modpackInstall", ["v1", "a1"], "modpack_install", { versionId: "v1", existing: "a1" }],
  ["modpackImport", ["/p.mrpack"], "modpack_import", { path: "/p.mrpack" }],
  ["modpackExport", ["a1", "/o.mrpack", "1.0", ["mods"]], "modpack_export", { instance: "a1", path: "/o.mrpack", versionName: "1.0", include: ["mods"] }],
  ["minecraftNews", [], "minecraft_news", {}],
  ["announcements", [], "pebblehorn_announcements", {}],
  ["sendSupport", [{ title: "t" }], "send_support", { report: { title: "t" } }],
  ["screenshots", [], "list_screenshots", {}],
  ["deleteScreenshot", ["/s.png"], "delete_screenshot", { path: "/s.png" }],
  ["revealScreenshot", ["/s.png"], "reveal_screenshot", { path: "/s.png" }],
  ["setBackground", ["/b.png"], "set_background", { source: "/b.png" }],
  ["setBackground", [null], "set_background", { source: null }],
  ["backgroundPath", [], "background_path", {}],
];

describe("commandApi", () => {
  let fake: FakeBridge;
  beforeEach(() => { fake = installFakeBridge(); });

  it("has a case for every method", () => {
    expect(new Set(CASES.map((c) => c[0]))).toEqual(new Set(Object.keys(commandApi)));
    expect(Object.keys(commandApi)).toHaveLength(59);
  });

  it.each(CASES)("%s(%j) sends %s", async (method, params, cmd, args) => {
    fake.replies[cmd] = "reply";
    const fn = commandApi[method] as (...p: unknown[]) => Promise<unknown>;
    await expect(fn(...params)).resolves.toBe("reply");
    expect(fake.calls).toEqual([{ cmd, args }]);
    expect(Object.keys(fake.calls[0].args)).toEqual(Object.keys(args));
  });

  it("passes a command error on untouched", async () => {
    const err = "instance x not found: reading /d/instance.json: No such file or directory (os error 2)";
    fake.replies.get_instance = new Fail(err);
    await expect(commandApi.getInstance("x")).rejects.toBe(err);
  });

  it("fails clearly when the page runs outside the launcher", async () => {
    delete window.__PEBBLEHORN__;
    await expect(commandApi.getSettings()).rejects.toBe("The Pebblehorn bridge is not available in this page");
  });
});
