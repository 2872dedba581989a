import { useState } from "react";
import { commandApi } from "../../api/commands";
import { saveDialog } from "../../api/platform";
import type { Instance } from "../../api/types";
import { ConfirmDialog } from "../../components/ConfirmDialog";
import { Modal } from "../../components/Modal";
import { Toggle } from "../../components/Toggle";
import { useApp } from "../../state/AppState";
import { useAction } from "../../state/useCommand";

export function DeleteDialog({ inst, onClose, onBack }: { inst: Instance; onClose: () => void; onBack: () => void }) {
  const { toast, refreshInstances } = useApp();
  // A deletion can fail after the instance has left the list (a file that
  // could not go yet): its answer then says so, and that what is left goes at
  // the next start. That is news about an instance that is gone, not a failure.
  const told = async (text: string) => {
    const listed = await commandApi.listInstances().catch(() => null);
    toast(text, listed && !listed.some((i) => i.id === inst.id) ? "info" : "error");
  };
  const remove = useAction(async () => {
    await commandApi.deleteInstance(inst.id);
    toast(`Deleted ${inst.name}`, "success");
  }, { onError: (text) => { void told(text); } });
  const confirm = async () => {
    onClose();
    onBack();
    await remove.run();
    await refreshInstances().catch(() => {});
  };
  return (
    <ConfirmDialog title="Delete instance?" onCancel={onClose} onConfirm={() => { void confirm(); }}>
      This permanently deletes <b>{inst.name}</b> including its worlds, screenshots, mods and configs. Shared game files are kept. This cannot be undone.
    </ConfirmDialog>
  );
}

export function DuplicateDialog({ inst, onClose }: { inst: Instance; onClose: () => void }) {
  const { toast, refreshInstances } = useApp();
  const [name, setName] = useState(`${inst.name} copy`);
  const duplicate = useAction(async () => {
    const copy = await commandApi.duplicateInstance(inst.id, name);
    await refreshInstances().catch(() => {});
    toast(`Created ${copy.name}`, "success");
    onClose();
  });
  const footer = (
    <>
      <button className="btn ghost" onClick={onClose}>Cancel</button>
      <button className="btn primary" disabled={duplicate.busy} data-testid="duplicate-ok" onClick={() => { void duplicate.run(); }}>Duplicate</button>
    </>
  );
  return (
    <Modal title="Duplicate instance" onClose={onClose} footer={footer}>
      <label className="field">
        <span className="field-label">New name</span>
        <input className="input" maxLength={64} value={name} data-testid="duplicate-name" onChange={(e) => setName(e.target.value)} />
      </label>
      <p className="hint">Copies everything: mods, configs, worlds and screenshots.</p>
    </Modal>
  );
}

export const INCLUDE_NAMES = ["config", "options.txt", "kubejs", "defaultconfigs"] as const;
const INCLUDE_DEFAULTS: Record<string, boolean> = { config: true, "options.txt": false, kubejs: false, defaultconfigs: false };

export function ExportPackDialog({ inst, onClose }: { inst: Instance; onClose: () => void }) {
  const { toast } = useApp();
  const [version, setVersion] = useState("1.0.0");
  const [include, setInclude] = useState(INCLUDE_DEFAULTS);
  const exportPack = useAction(async () => {
    const path = await saveDialog({ defaultPath: `${inst.name}-${version}.mrpack`, filters: [{ name: "Modrinth modpack", extensions: ["mrpack"] }] });
    if (!path) return;
    await commandApi.modpackExport(inst.id, path, version, INCLUDE_NAMES.filter((n) => include[n]));
    toast("Modpack exported", "success");
    onClose();
  });
  const footer = (
    <>
      <button className="btn ghost" onClick={onClose}>Cancel</button>
      <button className="btn primary" onClick={() => { void exportPack.run(); }}>Export .mrpack</button>
    </>
  );
  return (
    <Modal title="Export as Modrinth modpack" onClose={onClose} footer={footer}>
      <label className="field">
        <span className="field-label">Pack version</span>
        <input className="input" value={version} onChange={(e) => setVersion(e.target.value)} />
      </label>
      <div className="field">
        <span className="field-label">Include in overrides</span>
        <div className="card list">
          {INCLUDE_NAMES.map((n) => (
            <div key={n} className="list-row include-row">
              <span className="mono">{n}</span>
              <Toggle on={include[n]} label={n} onChange={(on) => setInclude((c) => ({ ...c, [n]: on }))} />
            </div>
          ))}
        </div>
      </div>
      <p className="hint">Modrinth files are referenced by hash and URL. Local files you added manually are bundled into overrides. Only share packs that respect each mod's license.</p>
    </Modal>
  );
}
