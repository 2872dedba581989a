import { useRef, useState } from "react";
import { Boxes, Plus, RefreshCw, Trash2, Zap } from "lucide-react";
import { commandApi } from "../../api/commands";
import type { ContentEntry, ContentUpdate, Instance, InstallSummary } from "../../api/types";
import { ConfirmDialog } from "../../components/ConfirmDialog";
import { EmptyState } from "../../components/EmptyState";
import { useRemovalFocus } from "../../components/removalFocus";
import { Toggle } from "../../components/Toggle";
import { CONTENT_KIND_LABELS } from "../../lib/format";
import { countKind, spokenName } from "../../lib/instances";
import { useApp } from "../../state/AppState";
import { useAction } from "../../state/useCommand";


const KINDS = ["mod", "resourcepack", "shader", "datapack"];

/** The toast after installing the performance mods, and its kind. */
export function summaryToast(s: Partial<InstallSummary>): { text: string; kind: "success" | "info" } {
  const installed = s.installed ?? [];
  const skipped = s.skipped ?? [];
  const parts: string[] = [];
  if (installed.length > 0) parts.push(`Installed: ${installed.join(", ")}`);
  if (skipped.length > 0) parts.push(`Skipped: ${skipped.join("; ")}`);
  return { text: parts.length > 0 ? parts.join(" | ") : "Nothing to install", kind: installed.length > 0 ? "success" : "info" };
}

export function sourceChip(entry: ContentEntry): { text: string; cls: string; title?: string } {
  if (entry.filename === "pebblehorn-mod.jar") return { text: "Pebblehorn", cls: "chip accent" };
  if (entry.projectId) return { text: "Modrinth", cls: "chip" };
  return { text: "Local file", cls: "chip warn", title: "Not from Modrinth: added manually, unverified" };
}

const entryKey = (e: ContentEntry) => `${e.kind}/${e.filename}`;

function entryTitle(e: ContentEntry): string {
  return typeof e.title === "string" && e.title ? e.title : e.filename;
}

interface Props {
  inst: Instance;
  setInst: (i: Instance) => void;
  reload: () => void;
  updates: ContentUpdate[] | null;
  setUpdates: (u: ContentUpdate[] | null | ((u: ContentUpdate[] | null) => ContentUpdate[] | null)) => void;
}

function ContentRow({ inst, entry, setInst, askRemove }: { inst: Instance; entry: ContentEntry; setInst: (i: Instance) => void; askRemove: (e: ContentEntry) => void }) {
  const chip = sourceChip(entry);
  const title = entryTitle(entry);
  const version = typeof entry.versionNumber === "string" && entry.versionNumber ? `${entry.versionNumber} - ` : "";
  const worldName = typeof entry.world === "string" ? entry.world : "";
  const world = worldName ? ` - world: ${worldName}` : "";
  const toggle = useAction(async (on: boolean) => {
    setInst(await commandApi.setContentEnabled(inst.id, entry.kind, entry.filename, on));
  });
  return (
    <div className={entry.enabled ? "list-row content-row" : "list-row content-row off"} data-testid="content-row">
      {typeof entry.iconUrl === "string" && entry.iconUrl
        ? <img className="content-icon" src={entry.iconUrl} alt="" />
        : <div className="content-icon">{Array.from(title)[0]?.toUpperCase()}</div>}
      <div className="content-text">
        <div className="content-title ellipsis">{title}</div>
        <div className="mono small faint ellipsis">{version}{entry.filename}{world}</div>
      </div>
      <span className={chip.cls} title={chip.title}>{chip.text}</span>
      {entry.fromPack === true && <span className="chip accent">Pack</span>}
      <Toggle on={entry.enabled} label="Enabled" onChange={(on) => { void toggle.run(on); }} />
      <button className="btn ghost icon sm danger" title="Remove" aria-label={spokenName([`Remove ${title}`, worldName && `world ${worldName}`])}
              data-testid="content-remove" onClick={() => askRemove(entry)}>
        <Trash2 size={15} />
      </button>
    </div>
  );
}

function UpdatesCard({ updates, apply }: { updates: ContentUpdate[]; apply: (rows: ContentUpdate[]) => void }) {
  return (
    <div className="card list updates-card">
      <div className="list-row updates-head"><b>Updates available</b><button className="btn primary sm" onClick={() => apply(updates)}>Update all</button></div>
      {updates.map((u) => (
        <div key={`${u.filename}-${u.versionId}`} className="list-row update-row">
          <div className="content-text">
            <div className="content-title ellipsis">{u.title}</div>
            <div className="mono small faint">{u.current ?? "?"} → {u.latest}</div>
          </div>
          <button className="btn sm" onClick={() => apply([u])}>Update</button>
        </div>
      ))}
    </div>
  );
}

export function ContentTab({ inst, setInst, reload, updates, setUpdates }: Props) {
  const { toast, setSelected, go } = useApp();
  const [kind, setKind] = useState("mod");
  const [removing, setRemoving] = useState<ContentEntry | null>(null);
  const shown = (inst.content ?? []).filter((c) => c.kind === kind);
  // After a removal the focus goes to the next row's Remove, else the previous one's, else the kind's tab.
  const list = useRef<HTMLDivElement>(null);
  const tabs = useRef<HTMLDivElement>(null);
  const keepFocus = useRemovalFocus(shown.map(entryKey),
    (i) => list.current?.querySelectorAll<HTMLElement>("[data-testid=content-remove]")[i]?.focus(),
    () => tabs.current?.querySelector<HTMLElement>(".tab.active")?.focus());

  const check = useAction(async () => {
    const rows = await commandApi.checkUpdates(inst.id);
    setUpdates(rows);
    toast(rows.length > 0 ? `${rows.length} update(s) available` : "Everything is up to date", rows.length > 0 ? "info" : "success");
  });
  const update = useAction(async (row: ContentUpdate) => {
    await commandApi.install(inst.id, row.versionId, null);
    setUpdates((list) => list?.filter((u) => u.filename !== row.filename) ?? null);
    reload();
  });
  const apply = async (rows: ContentUpdate[]) => {
    for (const row of rows) await update.run(row);
  };
  const performance = useAction(async () => {
    const { text, kind: k } = summaryToast(await commandApi.installPerformance(inst.id));
    toast(text, k);
    reload();
  });
  const remove = useAction(async (entry: ContentEntry) => {
    setInst(await commandApi.removeContent(inst.id, entry.kind, entry.filename));
  });
  const label = CONTENT_KIND_LABELS[kind];
  return (
    <div data-testid="inst-content">
      <div className="content-bar">
        <div className="tabs" ref={tabs}>
          {KINDS.map((k) => (
            <button key={k} className={k === kind ? "tab active" : "tab"} onClick={() => setKind(k)}>
              {CONTENT_KIND_LABELS[k]} <span className="faint">{countKind(inst, k)}</span>
            </button>
          ))}
        </div>
        <div className="page-actions">
          {inst.loader !== "vanilla" && (
            <button className="btn" title="Sodium, Lithium, FerriteCore, ImmediatelyFast where compatible" onClick={() => { void performance.run(); }}>
              <Zap size={15} />Performance mods
            </button>
          )}
          <button className="btn" disabled={check.busy} onClick={() => { void check.run(); }}>
            {check.busy ? <span className="spinner" /> : <RefreshCw size={15} />}Check updates
          </button>
          <button className="btn primary" onClick={() => { setSelected(inst.id); go("mods"); }}><Plus size={16} />Add content</button>
        </div>
      </div>
      {updates && updates.length > 0 && <UpdatesCard updates={updates} apply={(rows) => { void apply(rows); }} />}
      <div className="card list" ref={list}>
        {shown.length === 0 ? (
          <EmptyState icon={<Boxes size={30} />} title={`No ${label.toLowerCase()}`}
                      text={kind === "mod" && inst.loader === "vanilla"
                        ? "Vanilla instances cannot load mods. Create a Fabric, Quilt, Forge or NeoForge instance."
                        : "Browse Modrinth to add some, or drop files into the instance folder."} />
        ) : shown.map((e) => <ContentRow key={entryKey(e)} inst={inst} entry={e} setInst={setInst} askRemove={setRemoving} />)}
      </div>
      {removing && (
        <ConfirmDialog title="Remove content?" onCancel={() => setRemoving(null)} onConfirm={() => { keepFocus(entryKey(removing)); setRemoving(null); void remove.run(removing); }}>
          This permanently deletes <b>{entryTitle(removing)}</b>
          {typeof removing.world === "string" && removing.world ? <> from the world <b>{removing.world}</b></> : null} ({removing.filename}) from {inst.name}. This cannot be undone.
        </ConfirmDialog>
      )}
    </div>
  );
}
