import { useEffect, useRef, type MutableRefObject } from "react";
import { listen, type Unlisten } from "../api/bridge";
import { commandApi } from "../api/commands";
import type { GameExitEvent, GameLogEvent, ProgressEvent } from "../api/types";
import { bufferLogLine, type Action, type Logs, type ToastKind } from "./reducer";

export const FINISHED_TASK_MS = 2500;
export const INSTANCES_QUIET_MS = 150;

interface Deps {
  dispatch: (a: Action) => void;
  later: (ms: number, fn: () => void) => void;
  toast: (text: string, kind?: ToastKind) => void;
  refreshInstances: () => Promise<void>;
  pendingLogs: MutableRefObject<Logs>;
  /** Asks for one flush of the buffered log lines (no-op while one is due). */
  scheduleLogFlush: () => void;
  /** Games the player stopped; an exit takes its instance out. */
  stoppedByPlayer: Set<string>;
}

export function exitToastText(code: number | null | undefined): string | null {
  if (code === null || code === undefined || code === 0) return null;
  return `Minecraft exited with code ${code}. Check the game log on the instance page.`;
}

function handlers(deps: Deps, debounce: MutableRefObject<ReturnType<typeof setTimeout> | undefined>) {
  const { dispatch, later, toast, refreshInstances, pendingLogs, scheduleLogFlush, stoppedByPlayer } = deps;
  return {
    "pb:progress": (e: ProgressEvent) => {
      dispatch({ type: "progress", event: e });
      if (e.finished && !e.error) later(FINISHED_TASK_MS, () => dispatch({ type: "removeFinished", id: e.id }));
    },
    "pb:instances-changed": () => {
      clearTimeout(debounce.current);
      debounce.current = setTimeout(() => {
        refreshInstances().catch(() => {});
        dispatch({ type: "bumpInstanceVersion" });
      }, INSTANCES_QUIET_MS);
    },
    "pb:game-log": (e: GameLogEvent) => {
      bufferLogLine(pendingLogs.current, e.instance, { line: e.line, stream: e.stream });
      scheduleLogFlush();
    },
    "pb:game-exit": async (e: GameExitEvent) => {
      const stopped = typeof e?.instance === "string" && stoppedByPlayer.delete(e.instance);
      let running: string[];
      try {
        running = await commandApi.running();
      } catch {
        return;
      }
      dispatch({ type: "setRunning", running });
      refreshInstances().catch(() => {});
      const text = stopped ? null : exitToastText(e?.code);
      if (text) toast(text, "error");
    },
  } as Record<string, (payload: never) => void>;
}

/** Subscribes to the native events for the provider's lifetime. */
export function useNativeEvents(deps: Deps): void {
  const latest = useRef(deps);
  latest.current = deps;
  useEffect(() => {
    const debounce: MutableRefObject<ReturnType<typeof setTimeout> | undefined> = { current: undefined };
    // The provider's callbacks and the log buffer are stable for its lifetime.
    const table = handlers(latest.current, debounce);
    let gone = false;
    const offs: Unlisten[] = [];
    for (const [event, fn] of Object.entries(table)) {
      listen(event, fn as (p: unknown) => void).then((off) => (gone ? off() : offs.push(off)), () => {});
    }
    return () => {
      gone = true;
      clearTimeout(debounce.current);
      offs.forEach((off) => off());
    };
  }, []);
}
