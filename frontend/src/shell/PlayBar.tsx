import { Play, Square } from "lucide-react";
import type { ProgressEvent } from "../api/types";
import { AccountAvatar } from "../components/AccountAvatar";
import { loaderLabel } from "../lib/format";
import { spokenName } from "../lib/instances";
import { useApp } from "../state/AppState";
import { usePlay } from "../state/usePlay";

export function statusText(isRunning: boolean, task: ProgressEvent | null, hasInstance: boolean): string {
  if (isRunning) return "Minecraft is running";
  if (task) return task.stage;
  return hasInstance ? "Ready" : "Press Play to set up Pebblehorn";
}

/** Width of the status bar in percent, or null for the indeterminate bar. */
export function barWidth(isRunning: boolean, task: ProgressEvent | null): number | null {
  if (isRunning) return 100;
  if (!task) return 0;
  if (task.total > 0) return Math.min(100, (task.done / task.total) * 100);
  return null;
}

function AccountButton() {
  const { go } = useApp();
  const { account } = usePlay();
  const name = account ? account.username : "Add an account";
  const kind = !account ? "Needed to play" : account.kind === "microsoft" ? "Microsoft account" : "Offline profile";
  return (
    <button className="pb-account" data-testid="playbar-account" aria-label={spokenName([name, kind])} onClick={() => go("accounts")}>
      <AccountAvatar account={account} />
      <span className="pb-account-text">
        <span className="pb-account-name ellipsis">{name}</span>
        <span className="pb-account-kind ellipsis">{kind}</span>
      </span>
    </button>
  );
}

export function PlayBar() {
  const { instances, setSelected } = useApp();
  const { inst, task, isRunning, launching, play, stop } = usePlay();
  const width = barWidth(isRunning, task);
  return (
    <div className="playbar" data-testid="playbar">
      <AccountButton />
      <select className="select pb-instance" aria-label="Instance" data-testid="playbar-instance"
              value={inst?.id ?? ""} onChange={(e) => { if (e.target.value) setSelected(e.target.value); }}>
        {instances.length === 0 && <option value="">Pebblehorn (set up on first Play)</option>}
        {instances.map((i) => <option key={i.id} value={i.id}>{i.name}</option>)}
      </select>
      <div className="pb-chips">
        <span className={!inst || inst.clientEdition ? "chip accent" : "chip"}>{inst ? loaderLabel(inst) : "Pebblehorn"}</span>
        <span className="chip">{inst ? inst.gameVersion : "latest"}</span>
      </div>
      <div className="pb-status">
        <div className="pb-status-text ellipsis" data-testid="playbar-status">{statusText(isRunning, task, !!inst)}</div>
        <div className={width === null ? "pb-bar indeterminate" : "pb-bar"} data-testid="playbar-bar">
          <div className="bar-fill" style={width === null ? undefined : { width: `${width}%` }} />
        </div>
      </div>
      {isRunning ? (
        <button className="pb-main stop" data-testid="playbar-stop" onClick={() => { void stop(); }}>
          <Square size={18} fill="currentColor" />STOP
        </button>
      ) : (
        <button className="pb-main play" data-testid="playbar-play" disabled={launching} onClick={() => { void play(); }}>
          {launching ? <><span className="spinner ink" />LAUNCHING</> : <><Play size={18} fill="currentColor" />PLAY</>}
        </button>
      )}
    </div>
  );
}
