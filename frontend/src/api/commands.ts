// One method per native command: each builds the argument object with the
// command's keys and returns the reply promise unchanged.
import { invoke } from "./bridge";
import type { AccountStore, Instance, JavaInstall, Settings, SystemInfo } from "./types";

type Json = unknown;

export const commandApi = {
  importScan: () => invoke<Json[]>("import_scan"),
  importScanFolder: (path: string) => invoke<Json>("import_scan_folder", { path }),
  importInstance: (request: Json) => invoke<Instance & { unreadable?: number }>("import_instance", { request }),
  fpsBoost: (id: string) => invoke<string[]>("apply_fps_boost", { id }),
  getSkin: (accountId: string) => invoke<Json>("get_skin", { accountId }),
  uploadSkin: (accountId: string, path: string, slim: boolean) =>
    invoke<Json>("upload_skin", { accountId, path, slim }),
  resetSkin: (accountId: string) => invoke<Json>("reset_skin", { accountId }),
  wardrobe: () => invoke<Json>("get_wardrobe"),
  saveWardrobe: (loadout: Json) => invoke<Json>("save_wardrobe", { loadout }),
  getSettings: () => invoke<Settings>("get_settings"),
  saveSettings: (s: Settings) => invoke<Settings>("save_settings", { s }),
  systemInfo: () => invoke<SystemInfo>("system_info"),
  detectJava: () => invoke<JavaInstall[]>("detect_java"),
  testJava: (path: string) => invoke<JavaInstall>("test_java", { path }),
  openFolder: (kind: string, instance?: string | null) =>
    invoke<null>("open_folder", instance == null ? { kind } : { kind, instance }),
  minecraftVersions: () => invoke<Json>("minecraft_versions"),
  loaderVersions: (loader: string, game: string) => invoke<string[]>("loader_versions", { loader, game }),
  listInstances: () => invoke<Instance[]>("list_instances"),
  getInstance: (id: string) => invoke<Instance>("get_instance", { id }),
  quickStart: () => invoke<Instance>("quick_start_client"),
  clientVersions: () => invoke<string[]>("client_versions"),
  createInstance: (name: string, gameVersion: string, loader: string, loaderVersion: string | null, memoryMb: number) =>
    invoke<Instance>("create_instance", { name, gameVersion, loader, loaderVersion, memoryMb }),
  updateInstance: (instance: Instance) => invoke<Instance>("update_instance", { instance }),
  deleteInstance: (id: string) => invoke<null>("delete_instance", { id }),
  duplicateInstance: (id: string, name: string) => invoke<Instance>("duplicate_instance", { id, name }),
  repairInstance: (id: string) => invoke<Json>("repair_instance", { id }),
  installInstance: (id: string) => invoke<Json>("install_instance", { id }),
  setContentEnabled: (id: string, kind: string, filename: string, enabled: boolean) =>
    invoke<Instance>("set_content_enabled", { id, kind, filename, enabled }),
  removeContent: (id: string, kind: string, filename: string) =>
    invoke<Instance>("remove_content", { id, kind, filename }),
  listWorlds: (id: string) => invoke<string[]>("list_worlds", { id }),
  launch: (id: string, accountId: string | null, server?: string | null) =>
    invoke<null>("launch_instance", { id, accountId, server: server ?? null }),
  kill: (id: string) => invoke<null>("kill_instance", { id }),
  running: () => invoke<string[]>("running_instances"),
  gameStats: () => invoke<Json[]>("game_stats"),
  accounts: () => invoke<AccountStore>("list_accounts"),
  addOffline: (username: string) => invoke<AccountStore>("add_offline_account", { username }),
  removeAccount: (id: string) => invoke<AccountStore>("remove_account", { id }),
  setActiveAccount: (id: string) => invoke<AccountStore>("set_active_account", { id }),
  microsoftLogin: () => invoke<AccountStore>("microsoft_login"),
  microsoftBegin: () => invoke<Json>("microsoft_begin"),
  microsoftFinish: (code: Json) => invoke<AccountStore>("microsoft_finish", { code }),
  search: (query: Json) => invoke<Json>("modrinth_search", { query }),
  project: (id: string) => invoke<Json>("modrinth_project", { id }),
  versions: (id: string, loaders?: string[] | null, gameVersions?: string[] | null) =>
    invoke<Json[]>("modrinth_versions", { id, loaders: loaders ?? null, gameVersions: gameVersions ?? null }),
  install: (instance: string, versionId: string, world?: string | null) =>
    invoke<Json>("modrinth_install", { instance, versionId, world: world ?? null }),
  installProject: (instance: string, projectId: string, world?: string | null) =>
    invoke<Json>("modrinth_install_project", { instance, projectId, world: world ?? null }),
  checkUpdates: (instance: string) => invoke<Json[]>("check_updates", { instance }),
  installPerformance: (instance: string) => invoke<Json>("install_performance_mods", { instance }),
  modpackInstall: (versionId: string, existing?: string | null) =>
    invoke<Instance>("modpack_install", { versionId, existing: existing ?? null }),
  modpackImport: (path: string) => invoke<Instance>("modpack_import", { path }),
  modpackExport: (instance: string, path: string, versionName: string, include: string[]) =>
    invoke<null>("modpack_export", { instance, path, versionName, include }),
  minecraftNews: () => invoke<Json>("minecraft_news"),
  announcements: () => invoke<Json>("pebblehorn_announcements"),
  sendSupport: (report: Json) => invoke<string>("send_support", { report }),
  screenshots: () => invoke<Json[]>("list_screenshots"),
  deleteScreenshot: (path: string) => invoke<null>("delete_screenshot", { path }),
  revealScreenshot: (path: string) => invoke<null>("reveal_screenshot", { path }),
  setBackground: (source: string | null) => invoke<Settings>("set_background", { source }),
  backgroundPath: () => invoke<string | null>("background_path"),
};

export type CommandApi = typeof commandApi;
