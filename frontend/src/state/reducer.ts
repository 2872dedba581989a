// The application state as one pure reducer; timers and bridge calls live in
// the provider (AppState.tsx).
import type { AccountStore, Instance, ProgressEvent, Settings, SystemInfo } from "../api/types";

export const LOG_LINES_KEPT = 2000;

export type PageKey =
  | "home" | "instances" | "mods" | "modpacks" | "cosmetics"
  | "accounts" | "screenshots" | "settings" | "support" | "about";

export type ToastKind = "info" | "success" | "error";
export interface Toast { id: number; kind: ToastKind; text: string }
export interface LogLine { line: string; stream: string }
export type Logs = Record<string, LogLine[]>;

export interface State {
  page: PageKey | string;
  openInstance: string | null;
  settings: Settings | null;
  system: SystemInfo | null;
  accounts: AccountStore;
  instances: Instance[];
  running: string[];
  progress: ProgressEvent[];
  toasts: Toast[];
  logs: Logs;
  selected: string | null;
  bgUrl: string | null;
  instanceVersion: number;
  /** Whether the start-up batch has settled (answered or failed). */
  started: boolean;
}

export const initialState: State = {
  page: "home",
  openInstance: null,
  settings: null,
  system: null,
  accounts: { accounts: [], active: null },
  instances: [],
  running: [],
  progress: [],
  toasts: [],
  logs: {},
  selected: null,
  bgUrl: null,
  instanceVersion: 0,
  started: false,
};

/** What the start-up batch brought; a part whose call failed is absent. */
export interface StartupParts {
  settings?: Settings;
  system?: SystemInfo;
  accounts?: AccountStore;
  instances?: Instance[];
  running?: string[];
  bgUrl?: string | null;
}

export type Action =
  | { type: "go"; page: string; instance?: string | null }
  | { type: "setOpenInstance"; id: string | null }
  | { type: "startup"; parts: StartupParts }
  | { type: "setSettings"; settings: Settings }
  | { type: "setAccounts"; accounts: AccountStore }
  | { type: "setInstances"; instances: Instance[] }
  | { type: "setRunning"; running: string[] }
  | { type: "progress"; event: ProgressEvent }
  | { type: "removeFinished"; id: string }
  | { type: "dismissProgress"; id: string }
  | { type: "addToast"; toast: Toast }
  | { type: "removeToast"; id: number }
  | { type: "flushLogs"; pending: Logs }
  | { type: "clearLogs"; id: string }
  | { type: "setSelected"; id: string | null }
  | { type: "setBgUrl"; url: string | null }
  | { type: "bumpInstanceVersion" };

function applyStartup(state: State, parts: StartupParts): State {
  const next = { ...state, started: true };
  if (parts.settings) {
    next.settings = parts.settings;
    next.selected = parts.settings.lastInstance ?? null;
  }
  if (parts.system) next.system = parts.system;
  if (parts.accounts) next.accounts = parts.accounts;
  if (parts.instances) next.instances = parts.instances;
  if (parts.running) next.running = parts.running;
  if (parts.bgUrl !== undefined) next.bgUrl = parts.bgUrl;
  return next;
}

/** Appends pending lines to each instance's log, keeping the last lines. */
export function mergeLogs(logs: Logs, pending: Logs): Logs {
  const next: Logs = { ...logs };
  for (const [id, lines] of Object.entries(pending)) {
    const merged = (next[id] ?? []).concat(lines);
    next[id] = merged.length > LOG_LINES_KEPT ? merged.slice(merged.length - LOG_LINES_KEPT) : merged;
  }
  return next;
}

export function sameList(a: readonly string[], b: readonly string[]): boolean {
  return a.length === b.length && a.every((v, i) => v === b[i]);
}

function withoutKey(logs: Logs, id: string): Logs {
  const next = { ...logs };
  delete next[id];
  return next;
}

export function reducer(state: State, action: Action): State {
  switch (action.type) {
    case "go":
      return { ...state, page: action.page, openInstance: action.instance ?? null };
    case "setOpenInstance":
      return { ...state, openInstance: action.id };
    case "startup":
      return applyStartup(state, action.parts);
    case "setSettings":
      return { ...state, settings: action.settings };
    case "setAccounts":
      return { ...state, accounts: action.accounts };
    case "setInstances":
      return { ...state, instances: action.instances };
    case "setRunning":
      // An unchanged list keeps the state, so nothing re-renders.
      return sameList(state.running, action.running) ? state : { ...state, running: action.running };
    case "progress":
      return { ...state, progress: state.progress.filter((p) => p.id !== action.event.id).concat(action.event) };
    case "removeFinished":
      // A failed run stays until the player dismisses it.
      return { ...state, progress: state.progress.filter((p) => !(p.id === action.id && p.finished && !p.error)) };
    case "dismissProgress":
      return { ...state, progress: state.progress.filter((p) => p.id !== action.id) };
    case "addToast":
      return { ...state, toasts: state.toasts.concat(action.toast) };
    case "removeToast":
      return { ...state, toasts: state.toasts.filter((t) => t.id !== action.id) };
    case "flushLogs":
      return { ...state, logs: mergeLogs(state.logs, action.pending) };
    case "clearLogs":
      return { ...state, logs: withoutKey(state.logs, action.id) };
    case "setSelected":
      return { ...state, selected: action.id };
    case "setBgUrl":
      return { ...state, bgUrl: action.url };
    case "bumpInstanceVersion":
      return { ...state, instanceVersion: state.instanceVersion + 1 };
  }
}

/** The instance Play starts: the selected one when listed, else the first. */
export function selectedInstance(state: Pick<State, "selected" | "instances">): Instance | null {
  return state.instances.find((i) => i.id === state.selected) ?? state.instances[0] ?? null;
}

/** Adds one pending log line, dropping the oldest beyond the cap. */
export function bufferLogLine(pending: Logs, instance: string, line: LogLine): void {
  const lines = (pending[instance] ??= []);
  lines.push(line);
  if (lines.length > LOG_LINES_KEPT) lines.splice(0, lines.length - LOG_LINES_KEPT);
}
