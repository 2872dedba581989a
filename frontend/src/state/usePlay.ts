// The Play action shared by the play bar, the home page and the instance page.
import { commandApi } from "../api/commands";
import type { Account, Instance, ProgressEvent } from "../api/types";
import { useApp, type AppApi } from "./AppState";
import { selectedInstance } from "./reducer";
import { useAction } from "./useCommand";

export const NO_ACCOUNT_TEXT = "Add an account first: Microsoft, or an offline profile for singleplayer and LAN.";

/** Starting and stopping games from any screen. One launch at a time per
 *  instance, whichever screen started it: a second press (a double click, or
 *  Play on another screen) before the first call answered is ignored. After
 *  the native side answers, the running games are read at once so the screen
 *  turns into a stop button without showing Play in between. */
export function useGameControl() {
  const app = useApp();
  const launch = useAction(async (id: string, accountId: string) => {
    const { launching } = app.gameRuns;
    if (launching.has(id)) return;
    launching.add(id);
    try {
      await commandApi.launch(id, accountId, null);
      await app.refreshRunning();
    } finally {
      launching.delete(id);
    }
  });
  const stop = useAction(async (id: string) => {
    const { stoppedByPlayer } = app.gameRuns;
    stoppedByPlayer.add(id);
    try {
      await commandApi.kill(id);
    } catch (e) {
      stoppedByPlayer.delete(id);
      throw e;
    }
  });
  return { launch: launch.run, stop: stop.run };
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
  const { launch, stop: stopGame } = useGameControl();
  const inst = selectedInstance(app);
  const account = activeAccount(app);
  const task = launchTask(app.progress, inst);
  const isRunning = !!inst && app.running.includes(inst.id);

  const start = useAction(async (player: Account, chosen: Instance | null) => {
    let target = chosen;
    if (!target) {
      app.gameRuns.quickStarting = true;
      try {
        target = await commandApi.quickStart();
      } finally {
        app.gameRuns.quickStarting = false;
      }
      await app.refreshInstances().catch(() => {});
      app.setSelected(target.id);
    }
    await launch(target.id, player.id);
  });

  const play = async () => {
    if (!account) {
      app.toast(NO_ACCOUNT_TEXT, "info");
      app.go("accounts");
      return;
    }
    const runs = app.gameRuns;
    if (runs.quickStarting || (inst && runs.launching.has(inst.id))) return;
    await start.run(account, inst);
  };

  const stop = async () => {
    if (inst) await stopGame(inst.id);
  };

  return { inst, account, task, isRunning, launching: start.busy || !!task, play, stop };
}
