// One method per native command: each builds the argument object with the
// command's keys and returns the reply promise unchanged, typed as the native
// side answers it.
import { invoke } from "./bridge";
import type {
  AccountStore, AnnouncementsReply, ContentUpdate, DeviceCode, GameStat, ImportCandidate, ImportedInstance, ImportRequest,
  Instance, InstallSummary, JavaInstall, Loadout, Manifest, MrVersionRecord, NewsReply, Project, ScreenshotEntry,
  SearchQuery, SearchReply, Settings, SkinInfo, SupportReport, SystemInfo, Wardrobe,
} from "./types";

export const commandApi = {
  importScan: () => invoke<ImportCandidate[]>("import_scan"),
  importScanFolder: (path: string) => invoke<ImportCandidate>("import_scan_folder", { path }),
  importInstance: (request: ImportRequest) => invoke<ImportedInstance>("import_instance", { request }),
  fpsBoost: (id: string) => invoke<string[]>("apply_fps_boost", { id }),
  getSkin: (accountId: string) => invoke<SkinInfo>("get_skin", { accountId }),
  uploadSkin: (accountId: string, path: string, slim: boolean) =>
    invoke<SkinInfo>("upload_skin", { accountId, path, slim }),
  resetSkin: (accountId: string) => invoke<SkinInfo>("reset_skin", { accountId }),
  wardrobe: () => invoke<Wardrobe>("get_wardrobe"),
  saveWardrobe: (loadout: Loadout) => invoke<Loadout>("save_wardrobe", { loadout }),
  getSettings: () => invoke<Settings>("get_settings"),
  saveSettings: (s: Settings) => invoke<Settings>("save_settings", { s }),
  systemInfo: () => invoke<SystemInfo>("system_info"),
  detectJava: () => invoke<JavaInstall[]>("detect_java"),
  testJava: (path: string) => invoke<JavaInstall>("test_java", { path }),
  openFolder: (kind: string, instance?: string | null) =>
    invoke<null>("open_folder", instance == null ? { kind } : { kind, instance }),
  minecraftVersions: () => invoke<Manifest>("minecraft_versions"),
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
  repairInstance: (id: string) => invoke<null>("repair_instance", { id }),
  installInstance: (id: string) => invoke<null>("install_instance", { id }),
  setContentEnabled: (id: string, kind: string, filename: string, enabled: boolean) =>
    invoke<Instance>("set_content_enabled", { id, kind, filename, enabled }),
  removeContent: (id: string, kind: string, filename: string) =>
    invoke<Instance>("remove_content", { id, kind, filename }),
  listWorlds: (id: string) => invoke<string[]>("list_worlds", { id }),
  launch: (id: string, accountId: string | null, server?: string | null) =>
    invoke<null>("launch_instance", { id, accountId, server: server ?? null }),
  kill: (id: string) => invoke<null>("kill_instance", { id }),
  running: () => invoke<string[]>("running_instances"),
  gameStats: () => invoke<GameStat[]>("game_stats"),
  accounts: () => invoke<AccountStore>("list_accounts"),
  addOffline: (username: string) => invoke<AccountStore>("add_offline_account", { username }),
  removeAccount: (id: string) => invoke<AccountStore>("remove_account", { id }),
  setActiveAccount: (id: string) => invoke<AccountStore>("set_active_account", { id }),
  microsoftLogin: () => invoke<AccountStore>("microsoft_login"),
  microsoftBegin: () => invoke<DeviceCode>("microsoft_begin"),
  microsoftFinish: (code: DeviceCode) => invoke<AccountStore>("microsoft_finish", { code }),
  search: (query: SearchQuery) => invoke<SearchReply>("modrinth_search", { query }),
  project: (id: string) => invoke<Project>("modrinth_project", { id }),
  versions: (id: string, loaders?: string[] | null, gameVersions?: string[] | null) =>
    invoke<MrVersionRecord[]>("modrinth_versions", { id, loaders: loaders ?? null, gameVersions: gameVersions ?? null }),
  install: (instance: string, versionId: string, world?: string | null) =>
    invoke<InstallSummary>("modrinth_install", { instance, versionId, world: world ?? null }),
  installProject: (instance: string, projectId: string, world?: string | null) =>
    invoke<InstallSummary>("modrinth_install_project", { instance, projectId, world: world ?? null }),
  checkUpdates: (instance: string) => invoke<ContentUpdate[]>("check_updates", { instance }),
  installPerformance: (instance: string) => invoke<InstallSummary>("install_performance_mods", { instance }),
  modpackInstall: (versionId: string, existing?: string | null) =>
    invoke<Instance>("modpack_install", { versionId, existing: existing ?? null }),
  modpackImport: (path: string) => invoke<Instance>("modpack_import", { path }),
  modpackExport: (instance: string, path: string, versionName: string, include: string[]) =>
    invoke<null>("modpack_export", { instance, path, versionName, include }),
  minecraftNews: () => invoke<NewsReply>("minecraft_news"),
  announcements: () => invoke<AnnouncementsReply>("pebblehorn_announcements"),
  sendSupport: (report: SupportReport) => invoke<string>("send_support", { report }),
  screenshots: () => invoke<ScreenshotEntry[]>("list_screenshots"),
  deleteScreenshot: (path: string) => invoke<null>("delete_screenshot", { path }),
  revealScreenshot: (path: string) => invoke<null>("reveal_screenshot", { path }),
  setBackground: (source: string | null) => invoke<Settings>("set_background", { source }),
  backgroundPath: () => invoke<string | null>("background_path"),
};

export type CommandApi = typeof commandApi;
