import { createContext, useCallback, useContext, useEffect, useMemo, useReducer, useRef, useState, type ReactNode } from "react";
import { assetUrl } from "../api/bridge";
import { commandApi } from "../api/commands";
import type { AccountStore, Settings } from "../api/types";
import { errorText } from "../lib/format";
import { applyLook } from "./look";
import { initialState, reducer, sameList, type Action, type Logs, type State, type ToastKind } from "./reducer";
import { loadStartup } from "./startup";
import { useNativeEvents } from "./useNativeEvents";

export const TOAST_MS = { error: 7000, other: 3800 };
export const FLUSH_MS = 200;
export const RUNNING_POLL_MS = 3000;

/** Games being started or stopped, whichever screen asked: one record per
 *  provider, read and changed at once (a second click in the same moment
 *  must already see the first). */
export interface GameRuns {
  /** Instances whose launch call has not answered yet. */
  launching: Set<string>;
  /** The client instance is being made for a first Play. */
  quickStarting: boolean;
  /** Games the player stopped: their exit code is the stop's, so their exit shows no toast. */
  stoppedByPlayer: Set<string>;
}

export interface AppApi extends State {
  go(page: string, options?: { instance?: string | null }): void;
  setOpenInstance(id: string | null): void;
  saveSettings(partial: Partial<Settings>): Promise<void>;
  setAccounts(store: AccountStore): void;
  refreshInstances(): Promise<void>;
  /** Reads the running games now; a failure leaves the list as it was. */
  refreshRunning(): Promise<void>;
  dismissProgress(id: string): void;
  toast(text: string, kind?: ToastKind): void;
  clearLogs(id: string): void;
  setSelected(id: string | null): void;
  refreshBackground(): Promise<void>;
  gameRuns: GameRuns;
}

const AppContext = createContext<AppApi | null>(null);

export function useApp(): AppApi {
  const app = useContext(AppContext);
  if (!app) throw new Error("useApp outside provider");
  return app;
}

/** Timers that die with the provider. */
function useTimers() {
  const timers = useRef(new Set<ReturnType<typeof setTimeout>>());
  useEffect(() => () => timers.current.forEach(clearTimeout), []);
  return useCallback((ms: number, fn: () => void) => {
    const t = setTimeout(() => { timers.current.delete(t); fn(); }, ms);
    timers.current.add(t);
  }, []);
}

function useToast(dispatch: (a: Action) => void, later: (ms: number, fn: () => void) => void) {
  const counter = useRef(1);
  return useCallback((text: string, kind: ToastKind = "info") => {
    const id = counter.current++;
    dispatch({ type: "addToast", toast: { id, kind, text } });
    later(kind === "error" ? TOAST_MS.error : TOAST_MS.other, () => dispatch({ type: "removeToast", id }));
  }, [dispatch, later]);
}

/** Saves of the settings, one at a time: each sends the settings the previous
 *  one stored with its own change, so a save made before the previous one is
 *  answered does not send back the value that one replaced. */
function useSettingsActions(settingsRef: { current: Settings | null }, dispatch: (a: Action) => void,
                            toast: (text: string, kind?: ToastKind) => void) {
  const queue = useRef<Promise<unknown>>(Promise.resolve());
  const store = useCallback((partial: Partial<Settings>) => {
    const next = queue.current.then(async () => {
      const current = settingsRef.current;
      if (!current) return;
      const saved = await commandApi.saveSettings({ ...current, ...partial });
      settingsRef.current = saved;
      dispatch({ type: "setSettings", settings: saved });
    });
    queue.current = next.catch(() => {});
    return next;
  }, [settingsRef, dispatch]);
  const saveSettings = useCallback(async (partial: Partial<Settings>) => {
    try {
      await store(partial);
    } catch (e) {
      toast(errorText(e), "error");
    }
  }, [store, toast]);
  const setSelected = useCallback((id: string | null) => {
    dispatch({ type: "setSelected", id });
    if (id) store({ lastInstance: id }).catch(() => {});
  }, [store, dispatch]);
  return { saveSettings, setSelected };
}

function useStartup(dispatch: (a: Action) => void, toast: (text: string, kind?: ToastKind) => void) {
  useEffect(() => {
    let live = true;
    loadStartup().then(({ parts, errors }) => {
      if (!live) return;
      dispatch({ type: "startup", parts });
      errors.forEach((e) => toast(e, "error"));
    });
    return () => { live = false; };
  }, [dispatch, toast]);
}

function usePeriodic(ms: number, fn: () => void) {
  const latest = useRef(fn);
  latest.current = fn;
  useEffect(() => {
    const t = setInterval(() => latest.current(), ms);
    return () => clearInterval(t);
  }, [ms]);
}

/** Game log lines wait in a buffer and reach the state in one batch at most
 *  every FLUSH_MS; the timer exists only while lines are waiting, so an idle
 *  launcher never wakes for it. */
function useLogFlush(pendingLogs: { current: Logs }, dispatch: (a: Action) => void) {
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => () => clearTimeout(timer.current), []);
  return useCallback(() => {
    if (timer.current !== undefined) return;
    timer.current = setTimeout(() => {
      timer.current = undefined;
      const pending = pendingLogs.current;
      pendingLogs.current = {};
      if (Object.keys(pending).length > 0) dispatch({ type: "flushLogs", pending });
    }, FLUSH_MS);
  }, [pendingLogs, dispatch]);
}

export function AppState({ children }: { children: ReactNode }) {
  const [state, dispatch] = useReducer(reducer, initialState);
  const settingsRef = useRef<Settings | null>(null);
  settingsRef.current = state.settings;
  const pendingLogs = useRef<Logs>({});
  const later = useTimers();
  const toast = useToast(dispatch, later);
  const { saveSettings, setSelected } = useSettingsActions(settingsRef, dispatch, toast);
  const [gameRuns] = useState<GameRuns>(() => ({ launching: new Set(), quickStarting: false, stoppedByPlayer: new Set() }));

  const refreshInstances = useCallback(async () => {
    dispatch({ type: "setInstances", instances: await commandApi.listInstances() });
  }, []);
  const refreshBackground = useCallback(async () => {
    const path = await commandApi.backgroundPath();
    dispatch({ type: "setBgUrl", url: path ? assetUrl(path) : null });
  }, []);

  // The poll mostly brings the list the state already holds: then nothing is
  // dispatched, so an idle page schedules no render at all.
  const runningRef = useRef(state.running);
  runningRef.current = state.running;
  const refreshRunning = useCallback(async () => {
    try {
      const running = await commandApi.running();
      if (!sameList(runningRef.current, running)) dispatch({ type: "setRunning", running });
    } catch {
      // The next poll tries again.
    }
  }, []);
  const scheduleLogFlush = useLogFlush(pendingLogs, dispatch);

  useStartup(dispatch, toast);
  useNativeEvents({ dispatch, later, toast, refreshInstances, pendingLogs, scheduleLogFlush, stoppedByPlayer: gameRuns.stoppedByPlayer });
  usePeriodic(RUNNING_POLL_MS, () => { void refreshRunning(); });
  useEffect(() => { if (state.settings) applyLook(state.settings); }, [state.settings]);

  const api = useMemo<AppApi>(() => ({
    ...state,
    go: (page, options) => dispatch({ type: "go", page, instance: options?.instance ?? null }),
    setOpenInstance: (id) => dispatch({ type: "setOpenInstance", id }),
    saveSettings,
    setAccounts: (accounts) => dispatch({ type: "setAccounts", accounts }),
    refreshInstances,
    refreshRunning,
    dismissProgress: (id) => dispatch({ type: "dismissProgress", id }),
    toast,
    clearLogs: (id) => dispatch({ type: "clearLogs", id }),
    setSelected,
    refreshBackground,
    gameRuns,
  }), [state, saveSettings, refreshInstances, refreshRunning, toast, setSelected, refreshBackground, gameRuns]);

  return <AppContext.Provider value={api}>{children}</AppContext.Provider>;
}
