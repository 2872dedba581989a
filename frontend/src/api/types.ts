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
