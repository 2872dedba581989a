import { useState } from "react";
import { ArrowLeft, Download, FolderOpen, RefreshCw } from "lucide-react";
import { commandApi } from "../api/commands";
import { openDialog } from "../api/platform";
import type { ImportCandidate, ImportRequest, Instance } from "../api/types";
import {
  IMPORT_CATEGORIES, importForm, importRequest, toggleTag, type ImportForm,
} from "../lib/catalogue";
import { LOADER_NAMES } from "../lib/format";
import { countKind, spokenName, unreadableText } from "../lib/instances";
import { useApp } from "../state/AppState";
import { useAction, useLoad } from "../state/useCommand";
import { Modal } from "./Modal";

export const IMPORT_INTRO = "Found on this PC: Minecraft Launcher, TLauncher, Fernbrook, Prism/MultiMC, CurseForge and Modrinth App instances. Pick one to bring its version, mods, configs, packs and worlds into Pebblehorn.";

function candidateLine(c: ImportCandidate): string {
  const base = c.gameVersion ? `${LOADER_NAMES[c.loader] ?? c.loader} ${c.gameVersion}` : "Version unknown";
  return c.loaderVersion ? `${base} (${c.loaderVersion})` : base;
}

export function ImportDialog({ onClose, onImported }: { onClose: () => void; onImported: (inst: Instance) => void }) {
  const { toast, refreshInstances } = useApp();
  const [chosen, setChosen] = useState<ImportCandidate | null>(null);
  const [form, setForm] = useState<ImportForm | null>(null);
  const { data: found, reload: scan } = useLoad(() => commandApi.importScan(), [], { clear: true, fallback: [] });

  const choose = (c: ImportCandidate) => { setChosen(c); setForm(importForm(c)); };

  const chooseFolder = useAction(async () => {
    const dir = await openDialog({ directory: true, multiple: false, title: "Pick a Minecraft game folder or instance folder" });
    if (typeof dir !== "string") return;
    choose(await commandApi.importScanFolder(dir));
  });

  // The dialog closes at once; the import goes on and reports in toasts.
  const importing = useAction(async (request: ImportRequest, name: string) => {
    onClose();
    toast(`Importing ${name}... you can keep using the launcher`, "info");
    const inst = await commandApi.importInstance(request);
    await refreshInstances();
    toast(`Imported ${inst.name}: ${countKind(inst, "mod")} mods`, "success");
    if (inst.unreadable) toast(unreadableText(inst.unreadable), "error");
    onImported(inst);
  });
  const busy = importing.busy;
  const runImport = () => {
    if (chosen && form) void importing.run(importRequest(chosen, form), form.name);
  };

  if (chosen && form) {
    const set = (part: Partial<ImportForm>) => setForm({ ...form, ...part });
    const canImport = !busy && form.gameVersion.trim() !== "" && form.name.trim() !== "";
    return (
      <Modal title={`Import from ${chosen.launcher}`} onClose={onClose} footer={<>
        <button className="btn" disabled={busy} onClick={() => { setChosen(null); setForm(null); }}><ArrowLeft size={16} />Back</button>
        <button className="btn primary" data-testid="import-run" disabled={!canImport} onClick={runImport}>
          {busy ? <span className="spinner" /> : <Download size={16} />}Import
        </button>
      </>}>
        <div className="import-form" data-testid="import-form">
          <div className="small mono selectable import-path">{chosen.gameDir}</div>
          <label className="field">
            <span className="field-label">Name in Pebblehorn</span>
            <input className="input" data-testid="import-name" maxLength={64} value={form.name} onChange={(e) => set({ name: e.target.value })} />
          </label>
          <div className="grid2">
            <label className="field">
              <span className="field-label">Minecraft version</span>
              <input className="input" data-testid="import-version" placeholder="e.g. 1.21.11" value={form.gameVersion}
                     onChange={(e) => set({ gameVersion: e.target.value })} />
              {!chosen.gameVersion && <span className="field-note c-warn">Could not detect it, type the version this folder used.</span>}
            </label>
            <label className="field">
              <span className="field-label">Mod loader</span>
              <select className="select" data-testid="import-loader" value={form.loader} onChange={(e) => set({ loader: e.target.value })}>
                {Object.entries(LOADER_NAMES).map(([id, label]) => <option key={id} value={id}>{label}</option>)}
              </select>
            </label>
          </div>
          {form.loader !== "vanilla" && (
            <label className="field">
              <span className="field-label">Loader version</span>
              <input className="input" data-testid="import-loader-version" placeholder="Leave empty for the latest" value={form.loaderVersion}
                     onChange={(e) => set({ loaderVersion: e.target.value })} />
            </label>
          )}
          <div className="field-label">What to bring over</div>
          <div className="card list">
            {IMPORT_CATEGORIES.map((k) => {
              const on = form.include.includes(k.id);
              const toggle = () => set({ include: toggleTag(form.include, k.id) });
              return (
                <div key={k.id} className="list-row import-row" role="checkbox" aria-checked={on} aria-label={k.label}
                     tabIndex={0} data-testid={`import-include-${k.id}`} onClick={toggle}
                     onKeyDown={(e) => { if (e.key === " " || e.key === "Enter") { e.preventDefault(); toggle(); } }}>
                  <input type="checkbox" readOnly tabIndex={-1} aria-hidden="true" checked={on} />
                  <div>
                    <div className="import-label">{k.label}</div>
                    <div className="import-hint">{k.hint}</div>
                  </div>
                </div>
              );
            })}
          </div>
          <p className="hint">Files are copied, your other launcher keeps its own. Mods are matched to Modrinth by hash so Pebblehorn can update them; unknown mods stay as local files. Logs, crash reports and launcher caches are left behind.</p>
        </div>
      </Modal>
    );
  }

  return (
    <Modal wide title="Import from another launcher" onClose={onClose} footer={<>
      <button className="btn" onClick={() => scan()}><RefreshCw size={16} />Scan again</button>
      <button className="btn" onClick={() => void chooseFolder.run()}><FolderOpen size={16} />Choose a folder...</button>
    </>}>
      <p className="muted">{IMPORT_INTRO}</p>
      {found === null ? (
        <div className="import-scanning"><span className="spinner" />Scanning your launchers...</div>
      ) : found.length === 0 ? (
        <div className="card padded muted">No other launchers found. Use "Choose a folder..." to import any game folder.</div>
      ) : (
        <div className="card list" data-testid="import-candidates">
          {found.map((c, i) => (
            <button key={`${c.gameDir}-${i}`} className="list-row candidate" data-testid="import-candidate" onClick={() => choose(c)}
                    aria-label={spokenName([c.launcher, c.name, candidateLine(c), `${c.mods ?? 0} mods`, `${c.worlds ?? 0} worlds`,
                                            `${c.resourcepacks ?? 0} packs`])}>
              <span className="chip accent launcher-chip">{c.launcher}</span>
              <div className="candidate-main">
                <div className="candidate-name ellipsis">{c.name}</div>
                <div className="small faint">{candidateLine(c)}</div>
              </div>
              <div className="chip-row">
                <span className="chip">{c.mods ?? 0} mods</span>
                <span className="chip">{c.worlds ?? 0} worlds</span>
                <span className="chip">{c.resourcepacks ?? 0} packs</span>
              </div>
            </button>
          ))}
        </div>
      )}
    </Modal>
  );
}
