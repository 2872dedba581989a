import { useRef, useState } from "react";
import { ArrowLeft, Copy, FolderOpen, Package, Pencil, Play, Square, Trash2, Wrench } from "lucide-react";
import { commandApi } from "../../api/commands";
import type { ContentUpdate, Instance } from "../../api/types";
import { focusWhenShown } from "../../components/focusWhenShown";
import { InstanceIcon } from "../../components/InstanceIcon";
import { LOADER_NAMES, playTime } from "../../lib/format";
import { gigabytes } from "../../lib/instances";
import { useApp } from "../../state/AppState";
import type { LogLine } from "../../state/reducer";
import { useAction, useLoad } from "../../state/useCommand";
import { activeAccount, useGameControl } from "../../state/usePlay";
import { ContentTab } from "./ContentTab";
import { GameLogView } from "./GameLogView";
import { DeleteDialog, DuplicateDialog, ExportPackDialog } from "./InstanceDialogs";
import { InstanceSettingsTab } from "./InstanceSettingsTab";

type Tab = "content" | "settings" | "logs";
const TABS: { id: Tab; label: string }[] = [
  { id: "content", label: "Content" }, { id: "settings", label: "Settings" }, { id: "logs", label: "Game log" },
];
const NO_LINES: LogLine[] = [];

/** A load failure that only says the instance is gone returns without a toast. */
export function isMissingText(text: string): boolean {
  return /not found|cannot find|missing/i.test(text);
}

function useInstance(id: string, onBack: () => void) {
  const { toast, instanceVersion } = useApp();
  const { data: inst, setData: setInst, reload } = useLoad(() => commandApi.getInstance(id), [id, instanceVersion], {
    onError: (text) => {
      if (!isMissingText(text)) toast(text, "error");
      onBack();
    },
  });
  return { inst, setInst, load: reload };
}

function Chips({ inst }: { inst: Instance }) {
  const pack = inst.pack;
  return (
    <div className="chip-row">
      {inst.clientEdition
        ? <span className="chip accent">Pebblehorn</span>
        : <span className="chip">{[LOADER_NAMES[inst.loader] ?? inst.loader, inst.loaderVersion].filter(Boolean).join(" ")}</span>}
      <span className="chip">Minecraft {inst.gameVersion}</span>
      <span className="chip">{gigabytes(inst.memoryMb ?? 4096)} GB RAM</span>
      {pack && <span className="chip accent">{[pack.name, pack.versionNumber].filter(Boolean).join(" ")}</span>}
      <span className="chip">{playTime(inst.playTimeSecs ?? 0)} played</span>
    </div>
  );
}

function NameHeading({ inst, onRenamed }: { inst: Instance; onRenamed: (i: Instance) => void }) {
  const { toast, refreshInstances } = useApp();
  const [buffer, setBuffer] = useState<string | null>(null);
  const cancelled = useRef(false);
  const rename = useAction(async (text: string) => {
    const saved = await commandApi.updateInstance({ ...inst, name: text });
    onRenamed(saved);
    await refreshInstances().catch(() => {});
    toast(`Renamed to ${saved.name}`, "success");
  });
  const finish = async () => {
    const text = (buffer ?? "").trim();
    setBuffer(null);
    if (cancelled.current) { cancelled.current = false; return; }
    if (text === "" || text === inst.name) return;
    await rename.run(text);
  };
  if (buffer === null) {
    return (
      <h1 className="detail-name" title="Click to rename" data-testid="inst-name" onClick={() => setBuffer(inst.name)}>
        <span className="ellipsis">{inst.name}</span><Pencil size={16} className="faint" />
      </h1>
    );
  }
  return (
    <input className="input detail-rename" ref={focusWhenShown} maxLength={64} value={buffer} data-testid="inst-rename"
           onChange={(e) => setBuffer(e.target.value)} onBlur={() => { void finish(); }}
           onKeyDown={(e) => {
             if (e.key === "Enter") e.currentTarget.blur();
             if (e.key === "Escape") { e.stopPropagation(); cancelled.current = true; e.currentTarget.blur(); }
           }} />
  );
}

function Actions({ inst, running, open }: { inst: Instance; running: boolean; open: (d: "delete" | "duplicate" | "export") => void }) {
  const app = useApp();
  const { launch, stop } = useGameControl();
  const openFolder = useAction(() => commandApi.openFolder("instance", inst.id));
  const repair = useAction(async () => {
    await commandApi.repairInstance(inst.id);
    app.toast("Repair complete", "success");
  });
  const play = () => {
    const account = activeAccount(app);
    if (!account) {
      app.toast("Add an account first.", "info");
      app.go("accounts");
      return;
    }
    app.setSelected(inst.id);
    void launch(inst.id, account.id);
  };
  return (
    <div className="detail-actions">
      {running
        ? <button className="btn" data-testid="inst-stop" onClick={() => { void stop(inst.id); }}><Square size={15} fill="currentColor" />Stop</button>
        : <button className="btn primary" data-testid="inst-play" onClick={play}><Play size={15} fill="currentColor" />Play</button>}
      <button className="btn icon" title="Open folder" aria-label="Open folder" onClick={() => { void openFolder.run(); }}><FolderOpen size={16} /></button>
      <button className="btn icon" title="Repair (re-verify every file)" aria-label="Repair" data-testid="inst-repair"
              onClick={() => { void repair.run(); }}><Wrench size={16} /></button>
      <button className="btn icon" title="Duplicate" aria-label="Duplicate" data-testid="inst-duplicate" onClick={() => open("duplicate")}><Copy size={16} /></button>
      <button className="btn icon" title="Export as .mrpack" aria-label="Export as .mrpack" onClick={() => open("export")}><Package size={16} /></button>
      <button className="btn icon danger" title="Delete" aria-label="Delete" data-testid="inst-delete" disabled={running} onClick={() => open("delete")}><Trash2 size={16} /></button>
    </div>
  );
}

export function InstancePage({ id, onBack }: { id: string; onBack: () => void }) {
  const { running, logs, clearLogs, refreshInstances } = useApp();
  const { inst, setInst, load } = useInstance(id, onBack);
  const [tab, setTab] = useState<Tab>("content");
  const [dialog, setDialog] = useState<"delete" | "duplicate" | "export" | null>(null);
  const [updates, setUpdates] = useState<ContentUpdate[] | null>(null);
  if (!inst) return <div className="page center" data-testid="instance-loading"><span className="spinner" /></div>;
  const isRunning = running.includes(id);
  return (
    <div className="page" data-testid="instance-page">
      <button className="btn ghost sm back" data-testid="inst-back" onClick={onBack}><ArrowLeft size={15} />All instances</button>
      <div className="detail-head">
        <InstanceIcon inst={inst} large />
        <div className="detail-main">
          <NameHeading inst={inst} onRenamed={setInst} />
          <Chips inst={inst} />
        </div>
        <Actions inst={inst} running={isRunning} open={setDialog} />
      </div>
      <div className="tabs detail-tabs" role="tablist">
        {TABS.map((t) => (
          <button key={t.id} role="tab" aria-selected={tab === t.id} className={tab === t.id ? "tab active" : "tab"}
                  data-testid={`inst-tab-${t.id}`} onClick={() => setTab(t.id)}>{t.label}</button>
        ))}
      </div>
      {tab === "content" && <ContentTab inst={inst} setInst={setInst} reload={load} updates={updates} setUpdates={setUpdates} />}
      {tab === "settings" && <InstanceSettingsTab inst={inst} onSaved={(saved) => { setInst(saved); void refreshInstances().catch(() => {}); }} />}
      {tab === "logs" && <GameLogView lines={logs[id] ?? NO_LINES} onClear={() => clearLogs(id)} />}
      {dialog === "delete" && <DeleteDialog inst={inst} onClose={() => setDialog(null)} onBack={onBack} />}
      {dialog === "duplicate" && <DuplicateDialog inst={inst} onClose={() => setDialog(null)} />}
      {dialog === "export" && <ExportPackDialog inst={inst} onClose={() => setDialog(null)} />}
    </div>
  );
}
