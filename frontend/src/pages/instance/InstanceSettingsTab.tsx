import { useEffect, useMemo, useState } from "react";
import { Gauge, Zap } from "lucide-react";
import { commandApi } from "../../api/commands";
import type { Instance, JavaInstall, VersionEntry } from "../../api/types";
import { Toggle } from "../../components/Toggle";
import { LOADER_NAMES, memoryCeiling } from "../../lib/format";
import { gigabytes, manifestVersions } from "../../lib/instances";
import { useApp } from "../../state/AppState";
import { useAction, useLoad } from "../../state/useCommand";
import { Row } from "../settings/Row";

export const G1_PRESET = "-XX:+UseG1GC -XX:+ParallelRefProcEnabled -XX:MaxGCPauseMillis=200 -XX:+UnlockExperimentalVMOptions -XX:+DisableExplicitGC -XX:G1NewSizePercent=30 -XX:G1MaxNewSizePercent=40 -XX:G1HeapRegionSize=8M -XX:G1ReservePercent=20 -XX:InitiatingHeapOccupancyPercent=15";
export const ZGC_PRESET = "-XX:+UseZGC -XX:+ZGenerational";
const LOADER_ORDER = ["vanilla", "fabric", "quilt", "forge", "neoforge"];

/** Release and snapshot entries in manifest order, plus the current version when
 *  it is of another type; only the current version while there is no manifest. */
export function gameVersionOptions(versions: VersionEntry[] | null, current: string): string[] {
  if (!versions) return [current];
  return versions.filter((v) => v.type === "release" || v.type === "snapshot" || v.id === current).map((v) => v.id);
}

/** An empty field is null; any other text its numeric value. */
export function sizeValue(text: string): number | null {
  return text.trim() === "" ? null : Number(text);
}

export function fpsToastText(labels: string[]): string {
  return labels.length > 0 ? `FPS Boost applied: ${labels.join(", ")}` : "Already optimised";
}

type Edit = Instance & {
  pebblehornMod?: boolean; uiPack?: boolean | null; brindlePack?: boolean;
  width?: number | null; height?: number | null; javaPath?: string | null; jvmArgs?: string | null;
};

function useLoaderVersions(loader: string, game: string): string[] {
  const { data } = useLoad(loader === "vanilla" ? null : () => commandApi.loaderVersions(loader, game), [loader, game],
    { fallback: [], onError: "quiet" });
  return data ?? [];
}

function GeneralCard({ edit, set }: { edit: Edit; set: (patch: Partial<Edit>) => void }) {
  const { data: manifest } = useLoad(() => commandApi.minecraftVersions(), [], { onError: "quiet" });
  const versions = useMemo(() => (manifest ? manifestVersions(manifest) : null), [manifest]);
  const loaderVersions = useLoaderVersions(edit.loader, edit.gameVersion);
  const loaderName = LOADER_NAMES[edit.loader] ?? edit.loader;
  return (
    <div className="card padded">
      <h3 className="card-title">General</h3>
      <label className="field">
        <span className="field-label">Name</span>
        <input className="input" maxLength={64} value={edit.name} data-testid="inst-set-name" onChange={(e) => set({ name: e.target.value })} />
      </label>
      <div className="grid2 tight">
        <label className="field">
          <span className="field-label">Minecraft version</span>
          <select className="select" value={edit.gameVersion} data-testid="inst-set-version"
                  onChange={(e) => set({ gameVersion: e.target.value, loaderVersion: null })}>
            {gameVersionOptions(versions, edit.gameVersion).map((v) => <option key={v} value={v}>{v}</option>)}
          </select>
        </label>
        <label className="field">
          <span className="field-label">Loader</span>
          <select className="select" value={edit.loader} data-testid="inst-set-loader"
                  onChange={(e) => set({ loader: e.target.value, loaderVersion: null })}>
            {LOADER_ORDER.map((l) => <option key={l} value={l}>{LOADER_NAMES[l]}</option>)}
          </select>
        </label>
      </div>
      {edit.loader !== "vanilla" && (
        <label className="field">
          <span className="field-label">Loader version</span>
          <select className="select" value={edit.loaderVersion ?? ""} data-testid="inst-set-loader-version"
                  onChange={(e) => set({ loaderVersion: e.target.value || null })}>
            <option value="">Latest available</option>
            {loaderVersions.slice(0, 200).map((v) => <option key={v} value={v}>{v}</option>)}
          </select>
          {loaderVersions.length === 0 && <span className="hint c-warn">No {loaderName} build found for {edit.gameVersion}.</span>}
        </label>
      )}
      <p className="hint">Changing version or loader reinstalls the loader at next launch. Mods may need updating.</p>
      <div className="rows">
        <Row title="Pebblehorn mod" desc="HUD, HUD editor (Right Shift in game), toggle sprint/sneak, custom crosshair. Fabric or Quilt on 1.21.11; adds Fabric API automatically.">
          <Toggle on={!!edit.pebblehornMod} label="Pebblehorn mod" testId="inst-set-mod" onChange={(on) => set({ pebblehornMod: on })} />
        </Row>
        <Row title="Pebblehorn title screen" desc="Dark panorama, Pebblehorn logo and flat buttons (resource pack). Also hides splash texts.">
          <Toggle on={edit.uiPack ?? !!edit.clientEdition} label="Pebblehorn title screen" testId="inst-set-ui-pack" onChange={(on) => set({ uiPack: on })} />
        </Row>
        <Row title="BrindlePack" desc="Clean PvP pack: crisp hit, crit and knockback sounds, cleaner shield and totem. Off by default.">
          <Toggle on={!!edit.brindlePack} label="BrindlePack" testId="inst-set-brindle" onChange={(on) => set({ brindlePack: on })} />
        </Row>
      </div>
      <div className="grid2 tight">
        <label className="field">
          <span className="field-label">Window width</span>
          <input className="input" type="number" placeholder="Default" value={edit.width ?? ""} data-testid="inst-set-width"
                 onChange={(e) => set({ width: sizeValue(e.target.value) })} />
        </label>
        <label className="field">
          <span className="field-label">Window height</span>
          <input className="input" type="number" placeholder="Default" value={edit.height ?? ""} data-testid="inst-set-height"
                 onChange={(e) => set({ height: sizeValue(e.target.value) })} />
        </label>
      </div>
    </div>
  );
}

function JavaList({ found, pick }: { found: JavaInstall[]; pick: (path: string | null) => void }) {
  return (
    <div className="card list java-list" data-testid="inst-set-java-list">
      {found.length === 0 && <div className="list-row muted">No Java found. Automatic mode downloads the right one.</div>}
      {found.map((j) => (
        <button key={j.path} className="list-row java-row pick" onClick={() => pick(j.path)}>
          <span className="chip accent">Java {j.major}</span>
          <span className="mono ellipsis java-path" title={j.path}>{j.path}</span>
          <span className="small faint">{j.source}</span>
        </button>
      ))}
      <button className="list-row java-row pick" onClick={() => pick(null)}>
        <span className="chip">Auto</span><span>Use the official runtime for this version</span>
      </button>
    </div>
  );
}

function JavaCard({ edit, set, inst }: { edit: Edit; set: (patch: Partial<Edit>) => void; inst: Instance }) {
  const { system, toast } = useApp();
  const [java, setJava] = useState<JavaInstall[] | null>(null);
  const detect = useAction(async () => { setJava(await commandApi.detectJava()); }, { onError: "quiet" });
  const boost = useAction(async () => {
    toast(fpsToastText(await commandApi.fpsBoost(inst.id)), "success");
  });
  const memory = edit.memoryMb ?? 4096;
  return (
    <div className="card padded">
      <h3 className="card-title"><Gauge size={16} />Java and performance</h3>
      <div className="field">
        <span className="field-label">Memory: {gigabytes(memory)} GB</span>
        <input type="range" className="slider wide" min={1024} max={memoryCeiling(system?.totalMemoryMb, 0.8)} step={512}
               value={memory} aria-label="Memory" data-testid="inst-set-memory" onChange={(e) => set({ memoryMb: Number(e.target.value) })} />
      </div>
      <div className="field">
        <span className="field-label">Java executable</span>
        <div className="field-inline">
          <input className="input mono" placeholder="Automatic (official Mojang runtime)" value={edit.javaPath ?? ""}
                 aria-label="Java executable" title={edit.javaPath ?? undefined}
                 data-testid="inst-set-java" onChange={(e) => set({ javaPath: e.target.value === "" ? null : e.target.value })} />
          <button className="btn" data-testid="inst-set-detect" onClick={() => { void detect.run(); }}>Detect</button>
        </div>
        {java && <JavaList found={java} pick={(path) => { set({ javaPath: path }); setJava(null); }} />}
      </div>
      <div className="field">
        <span className="field-label">JVM arguments</span>
        <textarea rows={3} placeholder="Uses the launcher default when empty" value={edit.jvmArgs ?? ""}
                  data-testid="inst-set-jvm" onChange={(e) => set({ jvmArgs: e.target.value })} />
        <div className="button-row">
          <button className="btn sm" onClick={() => set({ jvmArgs: G1_PRESET })}>G1GC tuned</button>
          <button className="btn sm" onClick={() => set({ jvmArgs: ZGC_PRESET })}>Generational ZGC (Java 21+)</button>
          <button className="btn sm ghost" onClick={() => set({ jvmArgs: "" })}>Clear</button>
        </div>
        <span className="hint">GC presets mainly smooth out stutter from garbage collection. Measure with your own setup; they do not raise average FPS by themselves.</span>
      </div>
      <div className="set-row last">
        <div className="set-text">
          <div className="set-title">FPS Boost</div>
          <div className="set-desc">Sets VSync off, unlimited frame cap, render distance 10, simulation 6, no entity shadows, small biome blend, threaded chunks, fewer particles. Never raises a distance you set lower.</div>
        </div>
        <button className="btn" data-testid="inst-set-fps" onClick={() => { void boost.run(); }}><Zap size={15} />Apply</button>
      </div>
    </div>
  );
}

export function InstanceSettingsTab({ inst, onSaved }: { inst: Instance; onSaved: (saved: Instance) => void }) {
  const { toast } = useApp();
  const [edit, setEdit] = useState<Edit>(inst);
  // Another instance starts from its own record; the same one keeps what the
  // player changed (effects run after the paint, so a change can come first).
  useEffect(() => { setEdit((e) => (e.id === inst.id ? e : inst)); }, [inst.id]); // eslint-disable-line react-hooks/exhaustive-deps
  const set = (patch: Partial<Edit>) => setEdit((e) => ({ ...e, ...patch }));
  const changed = JSON.stringify(edit) !== JSON.stringify(inst);
  const save = useAction(async () => {
    onSaved(await commandApi.updateInstance(edit));
    toast("Instance saved", "success");
  });
  return (
    <div data-testid="inst-settings">
      <div className="grid2">
        <GeneralCard edit={edit} set={set} />
        <JavaCard edit={edit} set={set} inst={inst} />
      </div>
      <div className="save-row">
        <button className="btn ghost" disabled={!changed} data-testid="inst-set-discard" onClick={() => setEdit(inst)}>Discard</button>
        <button className="btn primary" disabled={!changed} data-testid="inst-set-save" onClick={() => { void save.run(); }}>Save changes</button>
      </div>
    </div>
  );
}
