import { useState } from "react";
import { Boxes, Download, Plus, Search } from "lucide-react";
import type { Instance } from "../api/types";
import { EmptyState } from "../components/EmptyState";
import { ImportDialog } from "../components/ImportDialog";
import { InstanceIcon } from "../components/InstanceIcon";
import { NewInstanceDialog } from "../components/NewInstanceDialog";
import { loaderLabel, playTime, timeAgo } from "../lib/format";
import { countKind, filterByName, spokenName } from "../lib/instances";
import { useApp } from "../state/AppState";
import { InstancePage } from "./instance/InstancePage";

function InstanceCard({ inst, running, open }: { inst: Instance; running: boolean; open: () => void }) {
  const mods = `${countKind(inst, "mod")} mods`;
  const played = inst.lastPlayed ? timeAgo(inst.lastPlayed) : "Never played";
  const time = playTime(inst.playTimeSecs ?? 0);
  const name = spokenName([inst.name, `${loaderLabel(inst)} ${inst.gameVersion}`, running && "Running", !!inst.pack && "Modpack",
                           mods, played, `${time} played`]);
  return (
    <button className="card clickable inst-card" data-testid="instance-card" aria-label={name} onClick={open}>
      <div className="inst-card-top">
        <InstanceIcon inst={inst} large />
        <div className="inst-card-main">
          <div className="inst-card-name ellipsis">{inst.name}</div>
          <div className="chip-row">
            <span className={inst.clientEdition ? "chip accent" : "chip"}>{loaderLabel(inst)}</span>
            <span className="chip">{inst.gameVersion}</span>
            {running && <span className="chip ok">Running</span>}
            {inst.pack ? <span className="chip accent">Modpack</span> : null}
          </div>
        </div>
      </div>
      <div className="inst-card-foot">
        <span>{mods}</span>
        <span>{played}</span>
        <span>{time}</span>
      </div>
    </button>
  );
}

export function InstancesPage() {
  const { instances, openInstance, setOpenInstance, running } = useApp();
  const [creating, setCreating] = useState(false);
  const [importing, setImporting] = useState(false);
  const [filter, setFilter] = useState("");
  if (openInstance) return <InstancePage key={openInstance} id={openInstance} onBack={() => setOpenInstance(null)} />;
  const shown = filterByName(instances, filter);
  const newButton = <button className="btn primary" data-testid="instances-new" onClick={() => setCreating(true)}><Plus size={16} />New instance</button>;
  return (
    <div className="page" data-testid="instances-page">
      <div className="page-head">
        <div><h1>Instances</h1><p>Each instance has its own mods, configs, resource packs, worlds and settings.</p></div>
        <div className="page-actions">
          <div className="search-field w240">
            <Search size={15} />
            <input className="input" placeholder="Filter instances" aria-label="Filter instances" value={filter} data-testid="instances-filter" onChange={(e) => setFilter(e.target.value)} />
          </div>
          <button className="btn" data-testid="instances-import" title="Import from other launchers" onClick={() => setImporting(true)}><Download size={16} />Import</button>
          {newButton}
        </div>
      </div>
      {instances.length === 0 ? (
        <div className="card">
          <EmptyState icon={<Boxes size={40} className="faint" />} title="No instances yet"
                      text="Create a Vanilla, Fabric, Quilt, Forge or NeoForge instance. Files download once and are shared between instances."
                      action={newButton} />
        </div>
      ) : (
        <div className="inst-grid" data-testid="instances-grid">
          {shown.map((i) => <InstanceCard key={i.id} inst={i} running={running.includes(i.id)} open={() => setOpenInstance(i.id)} />)}
        </div>
      )}
      {importing && <ImportDialog onClose={() => setImporting(false)} onImported={(inst) => setOpenInstance(inst.id)} />}
      {creating && <NewInstanceDialog onClose={() => setCreating(false)} onCreated={(inst) => { setCreating(false); setOpenInstance(inst.id); }} />}
    </div>
  );
}
