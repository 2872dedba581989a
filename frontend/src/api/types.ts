// Records exchanged with the native side. Keys are the native camelCase keys.

export type Theme = "dark" | "light";
export type OnLaunch = "minimize" | "close" | "keep";

export interface Settings {
  accent: string;
  theme: Theme | string;
  background: string | null;
  backgroundDim: number;
  defaultMemoryMb: number;
  defaultJvmArgs: string;
  microsoftClientId: string;
  backendUrl: string;
  concurrentDownloads: number;
  onLaunch: OnLaunch | string;
  showSnapshots: boolean;
  lastInstance: string | null;
  reduceMotion: boolean;
  preferDedicatedGpu: boolean;
  updateUrl: string;
}

export interface SystemInfo {
  os: string;
  arch: string;
  totalMemoryMb: number;
  cpus: number;
  dataDir: string;
  version: string;
}

export type ContentKind = "mod" | "resourcepack" | "shader" | "datapack";

export interface ContentEntry {
  kind: ContentKind | string;
  filename: string;
  title?: string | null;
  enabled: boolean;
  [key: string]: unknown;
}

/** The modpack an instance was installed from. */
export interface PackSource {
  projectId: string | null;
  versionId: string | null;
  name: string;
  versionNumber: string | null;
  iconUrl: string | null;
}

export interface Instance {
  id: string;
  name: string;
  gameVersion: string;
  loader: string;
  loaderVersion?: string | null;
  memoryMb?: number;
  icon?: string | null;
  created?: number;
  lastPlayed?: number | null;
  playTimeSecs?: number;
  content?: ContentEntry[];
  clientEdition?: boolean;
  pack?: PackSource | null;
  [key: string]: unknown;
}

export interface Account {
  id: string;
  kind: "microsoft" | "offline" | string;
  username: string;
  uuid: string;
  xuid?: string | null;
  skinUrl?: string | null;
  added?: number;
  auth?: string | null;
}

export interface AccountStore {
  accounts: Account[];
  active: string | null;
}

export interface ProgressEvent {
  id: string;
  title: string;
  stage: string;
  done: number;
  total: number;
  finished: boolean;
  error: string | null;
}

export interface GameLogEvent {
  instance: string;
  line: string;
  stream: string;
}

export interface GameExitEvent {
  instance: string;
  code: number | null;
  seconds?: number;
}

export interface JavaInstall {
  path: string;
  version: string;
  major: number;
  source: string;
}

export interface DialogFilter {
  name: string;
  extensions: string[];
}

/** The reply of update_check. */
export interface UpdateCheckReply {
  configured: boolean;
  available: boolean;
  current: string;
  version: string | null;
  notes: string | null;
  error: string | null;
}

/** The payload of pb:update-progress. */
export interface UpdateProgress {
  downloaded: number;
  total: number | null;
}

/** import_instance: the new instance, with the count of what could not be read when there was any. */
export type ImportedInstance = Instance & { unreadable?: number };

/** The summary of a content install (modrinth_install, modrinth_install_project, install_performance_mods). */
export interface InstallSummary {
  installed: string[];
  skipped: string[];
  warnings: string[];
}

/** One row of check_updates. */
export interface ContentUpdate {
  filename: string;
  kind: string;
  title: string;
  current: string | null;
  latest: string;
  versionId: string;
}

/** One row of game_stats: a running game's memory and processor share (null when unknown). */
export interface GameStat {
  instance: string;
  memoryMb: number;
  cpu: number | null;
}

/** microsoft_begin; microsoft_finish takes it back as it came. */
export interface DeviceCode {
  device_code: string;
  user_code: string;
  verification_uri: string;
  expires_in: number;
  interval: number;
  message: string;
}

// The catalogue commands hand Modrinth's own documents on as they came; these
// name the keys the pages read, each of which may be missing.

/** One hit of modrinth_search. */
export interface SearchHit {
  project_id: string;
  title?: string;
  author?: string;
  description?: string;
  icon_url?: string | null;
  downloads?: number;
  follows?: number;
  date_modified?: string;
  display_categories?: string[];
  categories?: string[];
}

export interface SearchReply {
  total_hits?: number;
  hits?: SearchHit[];
}

/** modrinth_project. */
export interface Project {
  title?: string;
  description?: string;
  icon_url?: string | null;
  downloads?: number;
  followers?: number;
  updated?: string;
  license?: { id?: string } | null;
  client_side?: string;
  server_side?: string;
  loaders?: string[];
  categories?: string[];
  project_type?: string;
  slug?: string;
  body?: string;
  gallery?: { url?: string; title?: string | null }[];
}

/** minecraft_news and pebblehorn_announcements are handed on as their servers sent them. */
export interface NewsEntry { id: string; title: string; version?: string; type?: string; date?: string; image?: { url?: string } | null }
export interface NewsReply { entries?: NewsEntry[] }
export interface Announcement { id: string; title: string; body?: string }
export interface AnnouncementsReply { announcements?: Announcement[] }

/** What modrinth_search takes. */
export interface SearchQuery {
  query: string;
  projectType: string;
  gameVersion: string | null;
  loader: string | null;
  categories: string[];
  sort: string;
  offset: number;
  limit: number;
}

/** One entry of modrinth_versions (Modrinth's own record). */
export interface MrVersionRecord {
  id: string;
  name?: string;
  version_number: string;
  version_type?: string;
  loaders?: string[];
  game_versions?: string[];
  downloads?: number;
  date_published?: string;
}

/** One folder import_scan found, or the one import_scan_folder describes. */
export interface ImportCandidate {
  launcher: string;
  name: string;
  gameDir: string;
  gameVersion: string | null;
  loader: string;
  loaderVersion: string | null;
  mods: number;
  resourcepacks: number;
  worlds: number;
  hasConfig: boolean;
}

/** What import_instance takes. */
export interface ImportRequest {
  gameDir: string;
  name: string;
  gameVersion: string;
  loader: string;
  loaderVersion: string | null;
  include: string[];
}

/** One version of minecraft_versions. */
export interface ManifestVersion { id: string; type: string; url: string; releaseTime: string; sha1: string | null }

/** What the version lists read of an entry. */
export type VersionEntry = Pick<ManifestVersion, "id" | "type">;

/** minecraft_versions. */
export interface Manifest { latest: { release: string; snapshot: string }; versions: ManifestVersion[] }

/** One row of list_screenshots, newest first. */
export interface ScreenshotEntry {
  instanceId: string;
  instanceName: string;
  path: string;
  fileName: string;
  modified: number;
  size: number;
}

/** get_skin, upload_skin and reset_skin. */
export interface SkinInfo {
  url: string | null;
  localPath: string | null;
  slim: boolean;
  kind: string;
}

/** What send_support takes; it answers the report's reference. */
export interface SupportReport {
  category: string;
  title: string;
  message: string;
  contact: string;
  username: string;
  launcherVersion: string;
  os: string;
  instance: string;
}

/** The worn cosmetics: save_wardrobe takes one and answers the stored one. */
export interface Loadout {
  cape: string | null;
  hat: string | null;
  wings: string | null;
  effect: string | null;
  wheel: string[];
}

export interface CatalogItem { id: string; name: string; type: string }

export interface Emote { id: string; name: string }

/** get_wardrobe. */
export interface Wardrobe { loadout: Loadout; catalog: CatalogItem[]; emotes: Emote[] }
