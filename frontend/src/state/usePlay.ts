// The Play action shared by the play bar, the home page and the instance page.
import { useState } from "react";
import { commandApi } from "../api/commands";
import type { Account, Instance, ProgressEvent } from "../api/types";
import { errorText } from "../lib/format";
import { useApp, type AppApi } from "./AppState";
import { selectedInstance } from "./reducer";
import { noteStoppedByPlayer } from "./useNativeEvents";

export const NO_ACCOUNT_TEXT = "Add an account first: Microsoft, or an offline profile for singleplayer and LAN.";

// One launch at a time per instance, whichever screen started it: a second
// press (a double click, or Play on another screen) before the first call
// answered is ignored.
const launchesUnderWay = new Set<string>();
let quickStartUnderWay = false;

type LaunchDeps = Pick<AppApi, "refreshRunning" | "toast">;

/** Starts the game of one instance. Answers false when it did not start. After
 *  the native side answers, the running games are read at once so the caller
 *  turns into a stop button without showing Play in between. */
export async function launchInstance(app: LaunchDeps, id: string, accountId: string): Promise<boolean> {
  if (launchesUnderWay.has(id)) return false;
  launchesUnderWay.add(id);
  try {
    await commandApi.launch(id, accountId, null);
    await app.refreshRunning();
    return true;
  } catch (e) {
    app.toast(errorText(e), "error");
    return false;
  } finally {
    launchesUnderWay.delete(id);
  }
}

/** Stops the game of one instance; a failure is an error toast. */
export async function stopInstance(app: Pick<AppApi, "toast">, id: string): Promise<void> {
  noteStoppedByPlayer(id);
  try {
    await commandApi.kill(id);
  } catch (e) {
    noteStoppedByPlayer(id, true);
    app.toast(errorText(e), "error");
  }
}

export function activeAccount(app: Pick<AppApi, "accounts">): Account | null {
  return app.accounts.accounts.find((a) => a.id === app.accounts.active) ?? null;
}

export function launchTask(progress: ProgressEvent[], inst: Instance | null): ProgressEvent | null {
  if (!inst) return null;
  return progress.find((p) => p.id === `launch-${inst.id}` && !p.finished) ?? null;
}

export interface Play {
  inst: Instance | null;
  account: Account | null;
  task: ProgressEvent | null;
  isRunning: boolean;
  launching: boolean;
  play: () => Promise<void>;
  stop: () => Promise<void>;
}

export function usePlay(): Play {
  const app = useApp();
  const [busy, setBusy] = useState(false);
  const inst = selectedInstance(app);
  const account = activeAccount(app);
  const task = launchTask(app.progress, inst);
  const isRunning = !!inst && app.running.includes(inst.id);

  const play = async () => {
    if (!account) {
      app.toast(NO_ACCOUNT_TEXT, "info");
      app.go("accounts");
      return;
    }
    if (quickStartUnderWay || (inst && launchesUnderWay.has(inst.id))) return;
    setBusy(true);
    try {
      let target = inst;
      if (!target) {
        quickStartUnderWay = true;
        try {
          target = await commandApi.quickStart();
        } finally {
          quickStartUnderWay = false;
        }
        await app.refreshInstances().catch(() => {});
        app.setSelected(target.id);
      }
      await launchInstance(app, target.id, account.id);
    } catch (e) {
      app.toast(errorText(e), "error");
    } finally {
      setBusy(false);
    }
  };

  const stop = async () => {
    if (inst) await stopInstance(app, inst.id);
  };

  return { inst, account, task, isRunning, launching: busy || !!task, play, stop };
}
