import { useEffect, useId, useMemo, useState } from "react";
import { Gauge, Zap } from "lucide-react";
import { commandApi } from "../../api/commands";
import type { Instance, JavaInstall, VersionEntry } from "../../api/types";
import { Toggle } from "../../components/Toggle";
import { LOADER_NAMES, memoryCeiling } from "../../lib/format";
import { gigabytes, manifestVersions, SMALLEST_WINDOW, windowSize } from "../../lib/instances";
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

export function fpsToastText(labels: string[]): string {
  return labels.length > 0 ? `FPS Boost applied: ${labels.join(", ")}` : "Already optimised";
}

type Edit = Instance & {
  pebblehornMod?: boolean; uiPack?: boolean | null; brindlePack?: boolean;
  width?: number | null; height?: number | null; javaPath?: string | null; jvmArgs?: string | null;
};

type SizeKey = "width" | "height";
const SIZE_FIELDS: { key: SizeKey; label: string; testId: string }[] = [
  { key: "width", label: "Window width", testId: "inst-set-width" },
  { key: "height", label: "Window height", testId: "inst-set-height" },
];

/** The window size fields' texts as the player typed them, kept apart from the edit copy so that a
 *  field is never rewritten while it is edited; `checked` marks the fields whose message shows: from
 *  the first refused save on. (Shown as a field is left, a message would move the button under the
 *  pointer between its press and its release, and the click would be lost.) */
type SizeTexts = Record<SizeKey, string>;
interface Form { edit: Edit; texts: SizeTexts; checked: Record<SizeKey, boolean> }

const sizeCheck = (key: SizeKey, text: string) =>
  windowSize(text, SIZE_FIELDS.find((f) => f.key === key)!.label, SMALLEST_WINDOW[key]);
const sizeError = (key: SizeKey, text: string) => {
  const r = sizeCheck(key, text);
  return "error" in r ? r.error : null;
};

function formOf(inst: Instance): Form {
  const e: Edit = inst;
  return { edit: inst, texts: { width: e.width == null ? "" : String(e.width), height: e.height == null ? "" : String(e.height) },
           checked: { width: false, height: false } };
}

interface SizeProps {
  texts: SizeTexts; checked: Record<SizeKey, boolean>; ids: Record<SizeKey, string>;
  type: (key: SizeKey, text: string) => void; leave: (key: SizeKey) => void;
}

function SizeFields({ texts, checked, ids, type, leave }: SizeProps) {
  return (
    <div className="grid2 tight">
      {SIZE_FIELDS.map(({ key, label, testId }) => {
        const error = checked[key] ? sizeError(key, texts[key]) : null;
        return (
          <div key={key} className="field">
            <label className="field-label" htmlFor={ids[key]}>{label}</label>
            <input className="input" type="text" inputMode="numeric" autoComplete="off" spellCheck={false} placeholder="Default"
                   id={ids[key]} value={texts[key]} data-testid={testId}
                   aria-invalid={error !== null} aria-describedby={error !== null ? `${ids[key]}-error` : undefined}
                   onChange={(e) => type(key, e.target.value)} onBlur={() => leave(key)} />
            {error !== null && <span className="c-danger small" id={`${ids[key]}-error`} data-testid={`${testId}-error`}>{error}</span>}
          </div>
        );
      })}
    </div>
  );
}

function useLoaderVersions(loader: string, game: string): string[] {
  const { data } = useLoad(loader === "vanilla" ? null : () => commandApi.loaderVersions(loader, game), [loader, game],
    { fallback: [], onError: "quiet" });
  return data ?? [];
}

function GeneralCard({ edit, set, sizes }: { edit: Edit; set: (patch: Partial<Edit>) => void; sizes: SizeProps }) {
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
      <SizeFields {...sizes} />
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
  const jvmId = useId();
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
        <label className="field-label" htmlFor={jvmId}>JVM arguments</label>
        <textarea rows={3} placeholder="Uses the launcher default when empty" value={edit.jvmArgs ?? ""} id={jvmId}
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
  const [form, setForm] = useState<Form>(() => formOf(inst));
  const { edit, texts } = form;
  // Another instance starts from its own record; the same one keeps what the
  // player changed (effects run after the paint, so a change can come first).
  useEffect(() => { setForm((f) => (f.edit.id === inst.id ? f : formOf(inst))); }, [inst.id]); // eslint-disable-line react-hooks/exhaustive-deps
  const set = (patch: Partial<Edit>) => setForm((f) => ({ ...f, edit: { ...f.edit, ...patch } }));
  const baseId = useId();
  const ids = { width: `${baseId}-width`, height: `${baseId}-height` };
  const sizes: SizeProps = {
    texts, checked: form.checked, ids,
    // The text stays as typed; only a whole number in range reaches the edit copy.
    type: (key, text) => setForm((f) => {
      const r = sizeCheck(key, text);
      return { ...f, texts: { ...f.texts, [key]: text }, edit: "value" in r ? { ...f.edit, [key]: r.value } : f.edit };
    }),
    // Once the player leaves a field a good value reads as it is stored.
    leave: (key) => setForm((f) => {
      const r = sizeCheck(key, f.texts[key]);
      return "value" in r ? { ...f, texts: { ...f.texts, [key]: r.value === null ? "" : String(r.value) } } : f;
    }),
  };
  const refused = SIZE_FIELDS.filter((f) => sizeError(f.key, texts[f.key]) !== null).map((f) => f.key);
  const changed = refused.length > 0 || JSON.stringify(edit) !== JSON.stringify(inst);
  const save = useAction(async () => {
    onSaved(await commandApi.updateInstance(edit));
    toast("Instance saved", "success");
  });
  const trySave = () => {
    if (refused.length > 0) {
      // Refused: each field says why, and the player is taken to the first.
      setForm((f) => ({ ...f, checked: { width: true, height: true } }));
      document.getElementById(ids[refused[0]])?.focus();
      return;
    }
    void save.run();
  };
  return (
    <div data-testid="inst-settings">
      <div className="grid2">
        <GeneralCard edit={edit} set={set} sizes={sizes} />
        <JavaCard edit={edit} set={set} inst={inst} />
      </div>
      {/* Marked unavailable rather than disabled: a disabled button loses the focus to the page's
          body, so a keyboard player would start again from the top after each save or discard. */}
      <div className="save-row">
        <button className="btn ghost" aria-disabled={!changed} data-testid="inst-set-discard"
                onClick={() => { if (changed) setForm(formOf(inst)); }}>Discard</button>
        <button className="btn primary" aria-disabled={!changed} data-testid="inst-set-save"
                onClick={() => { if (changed) trySave(); }}>Save changes</button>
      </div>
    </div>
  );
}
