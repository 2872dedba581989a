import { useState } from "react";
import { FileUp, Layers, Plus, RefreshCw } from "lucide-react";
import { commandApi } from "../api/commands";
import { openDialog } from "../api/platform";
import type { Instance, MrVersionRecord, PackSource } from "../api/types";
import { EmptyState } from "../components/EmptyState";
import { InstanceIcon } from "../components/InstanceIcon";
import { Modal } from "../components/Modal";
import { NewInstanceDialog } from "../components/NewInstanceDialog";
import { packLists } from "../lib/catalogue";
import { loaderLabel } from "../lib/format";
import { countKind, spokenName } from "../lib/instances";
import { useApp } from "../state/AppState";
import { useAction, useLoad } from "../state/useCommand";
import { ContentBrowser } from "./content/ContentBrowser";

const packOf = (inst: Instance): Partial<PackSource> => inst.pack ?? {};

export function PackVersionsDialog({ inst, onClose }: { inst: Instance; onClose: () => void }) {
  const { toast, refreshInstances } = useApp();
  const [switching, setSwitching] = useState<string | null>(null);
  const pack = packOf(inst);
  const projectId = pack.projectId;
  // Asked once for the dialog's pack.
  const { data: versions } = useLoad(projectId ? () => commandApi.versions(projectId, null, null) : null, [], { fallback: [] });

  const switchTo = useAction(async (v: MrVersionRecord) => {
    setSwitching(v.id);
    try {
      await commandApi.modpackInstall(v.id, inst.id);
      await refreshInstances();
      toast(`${inst.name} is now on ${v.version_number}`, "success");
      onClose();
    } finally {
      setSwitching(null);
    }
  });

  return (
    <Modal title={`${pack.name ?? inst.name} versions`} onClose={onClose}>
      <p className="hint">Switching versions replaces the pack's files. Mods you added yourself and your worlds are kept.</p>
      <div className="card list" data-testid="pack-versions">
        {versions === null ? <div className="list-row"><span className="spinner" /></div> : versions.map((v) => (
          <div key={v.id} className="list-row version-row">
            <div className="version-main">
              <div className="version-name">{v.version_number}</div>
              <div className="small faint ellipsis">{`${(v.loaders ?? []).join(", ")} - ${(v.game_versions ?? []).join(", ")}`}</div>
            </div>
            {v.id === pack.versionId ? <span className="chip ok">Installed</span> : (
              <button className="btn sm" disabled={switching !== null} onClick={() => void switchTo.run(v)}>
                {switching === v.id && <span className="spinner" />}Switch
              </button>
            )}
          </div>
        ))}
      </div>
    </Modal>
  );
}

function BrowseTabs({ browse, setBrowse }: { browse: boolean; setBrowse: (b: boolean) => void }) {
  return (
    <div className="tabs packs-tabs" role="tablist">
      <button role="tab" className={browse ? "tab" : "tab active"} aria-selected={!browse} onClick={() => setBrowse(false)}>My modpacks</button>
      <button role="tab" className={browse ? "tab active" : "tab"} aria-selected={browse} onClick={() => setBrowse(true)}>Browse Modrinth</button>
    </div>
  );
}

export function ModpacksPage() {
  const { instances, toast, refreshInstances, go } = useApp();
  const [browse, setBrowse] = useState(false);
  const [creating, setCreating] = useState(false);
  const [versionsOf, setVersionsOf] = useState<Instance | null>(null);
  const open = (id: string) => go("instances", { instance: id });
  const importPack = useAction(async () => {
    const path = await openDialog({ multiple: false, filters: [{ name: "Modrinth modpack", extensions: ["mrpack"] }] });
    if (typeof path !== "string") return;
    const created = await commandApi.modpackImport(path);
    await refreshInstances();
    toast(`Imported ${created.name}`, "success");
    open(created.id);
  });

  if (browse) {
    return (
      <div className="packs-browse">
        <div className="packs-browse-tabs"><BrowseTabs browse setBrowse={setBrowse} /></div>
        <ContentBrowser fixedType="modpack" />
      </div>
    );
  }

  const { installed, custom } = packLists(instances);


  return (
    <div className="page" data-testid="modpacks-page">
      <div className="page-head">
        <div><h1>Modpacks</h1><p>Install, import, build, export and update modpacks. Every modpack runs as its own instance.</p></div>
        <div className="page-actions">
          <button className="btn" data-testid="packs-import" onClick={() => void importPack.run()}><FileUp size={16} />Import .mrpack</button>
          <button className="btn" onClick={() => setCreating(true)}><Plus size={16} />Create custom</button>
          <button className="btn primary" onClick={() => setBrowse(true)}><Layers size={16} />Browse modpacks</button>
        </div>
      </div>
      <BrowseTabs browse={false} setBrowse={setBrowse} />
      <h2 className="section-title">Installed modpacks</h2>
      {installed.length === 0 ? (
        <div className="card">
          <EmptyState icon={<Layers size={40} className="faint" />} title="No modpacks installed"
                      text="Browse Modrinth for modpacks or import a .mrpack file." />
        </div>
      ) : (
        <div className="inst-grid" data-testid="packs-installed">
          {installed.map((i) => {
            const pack = packOf(i);
            const packVersion = `${pack.name ?? ""} ${pack.versionNumber ?? ""}`;
            const files = `${(i.content ?? []).length} files`;
            return (
              <div key={i.id} role="button" tabIndex={0} className="card clickable inst-card" data-testid="pack-card"
                   aria-label={spokenName([i.name, packVersion, `${loaderLabel(i)} ${i.gameVersion}`, files])}
                   onClick={() => open(i.id)} onKeyDown={(e) => { if (e.key === "Enter") open(i.id); }}>
                <div className="inst-card-top">
                  <InstanceIcon inst={i} large />
                  <div className="inst-card-main">
                    <div className="inst-card-name ellipsis">{i.name}</div>
                    <div className="small faint ellipsis">{packVersion}</div>
                    <div className="chip-row">
                      <span className="chip">{loaderLabel(i)}</span>
                      <span className="chip">{i.gameVersion}</span>
                    </div>
                  </div>
                </div>
                <div className="inst-card-foot">
                  <span>{files}</span>
                  {pack.projectId && (
                    <button className="btn sm" onClick={(e) => { e.stopPropagation(); setVersionsOf(i); }}>
                      <RefreshCw size={13} />Versions
                    </button>
                  )}
                </div>
              </div>
            );
          })}
        </div>
      )}
      <h2 className="section-title">Custom packs</h2>
      <p className="muted">Modded instances you built yourself. Open one to add mods, then export it as a .mrpack to share.</p>
      {custom.length === 0 ? (
        <div className="card padded muted">Create a custom pack, then add mods from the Mods page.</div>
      ) : (
        <div className="inst-grid" data-testid="packs-custom">
          {custom.map((i) => (
            <button key={i.id} className="card clickable custom-card" data-testid="custom-card" onClick={() => open(i.id)}
                    aria-label={spokenName([i.name, `${loaderLabel(i)} ${i.gameVersion}`, `${countKind(i, "mod")} mods`])}>
              <InstanceIcon inst={i} />
              <div className="inst-card-main">
                <div className="inst-card-name ellipsis">{i.name}</div>
                <div className="small faint">{`${loaderLabel(i)} ${i.gameVersion} - ${countKind(i, "mod")} mods`}</div>
              </div>
            </button>
          ))}
        </div>
      )}
      {creating && <NewInstanceDialog onClose={() => setCreating(false)} onCreated={(inst) => { setCreating(false); open(inst.id); }} />}
      {versionsOf && <PackVersionsDialog inst={versionsOf} onClose={() => setVersionsOf(null)} />}
    </div>
  );
}
