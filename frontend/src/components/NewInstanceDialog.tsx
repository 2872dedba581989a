import { useEffect, useMemo, useState } from "react";
import { commandApi } from "../api/commands";
import type { Instance, VersionEntry } from "../api/types";
import { memoryCeiling } from "../lib/format";
import { gigabytes, manifestVersions } from "../lib/instances";
import { useApp } from "../state/AppState";
import { useAction, useLoad } from "../state/useCommand";
import { Modal } from "./Modal";
import { Toggle } from "./Toggle";

export const EDITIONS = [
  { id: "pebblehorn", label: "Pebblehorn" },
  { id: "vanilla", label: "Vanilla" },
  { id: "fabric", label: "Fabric" },
  { id: "quilt", label: "Quilt" },
  { id: "forge", label: "Forge" },
  { id: "neoforge", label: "NeoForge" },
] as const;
export type Edition = (typeof EDITIONS)[number]["id"];

export const MAX_BUILDS_SHOWN = 200;
const CLIENT_HINT = "The full Pebblehorn experience: HUD and HUD editor, toggle sprint/sneak, custom crosshair, Pebblehorn menu (Right Shift), plus Sodium, Lithium, FerriteCore and ImmediatelyFast. Set up automatically.";

export function editionLabel(edition: string): string {
  return EDITIONS.find((e) => e.id === edition)?.label ?? edition;
}

export function needsLoader(edition: string): boolean {
  return edition === "fabric" || edition === "quilt" || edition === "forge" || edition === "neoforge";
}

export interface VersionChoice { id: string; snapshot: boolean }

/** The game versions offered for an edition: the client versions for the client
 *  edition, else the manifest's releases (and snapshots when shown), newest first. */
export function versionChoices(edition: string, manifest: { versions: VersionEntry[] } | null, clientVersions: string[], snapshots: boolean): VersionChoice[] {
  if (edition === "pebblehorn") return clientVersions.map((id) => ({ id, snapshot: false }));
  return manifestVersions(manifest)
    .filter((v) => v.type === "release" || (snapshots && v.type === "snapshot"))
    .map((v) => ({ id: v.id, snapshot: v.type === "snapshot" }));
}

/** Loader builds of the chosen edition and version; null while loading. The
 *  list is kept with the choice it was fetched for, so a render between a new
 *  choice and its reply never offers (or creates with) another version's build,
 *  and a reply for an older choice is dropped. */
function useBuilds(edition: string, gameVersion: string) {
  const key = `${edition}\n${gameVersion}`;
  const [picked, setPicked] = useState<{ key: string; build: string } | null>(null);
  const wanted = !!gameVersion && needsLoader(edition);
  const read = () => commandApi.loaderVersions(edition, gameVersion).catch((): string[] => [])
    .then((list) => ({ key, list }));
  const { data: fetched } = useLoad(wanted ? read : null, [wanted, key],
    { onReply: (reply) => setPicked({ key: reply.key, build: reply.list[0] ?? "" }) });
  const builds = !wanted ? [] : fetched?.key === key ? fetched.list : null;
  const build = wanted && picked?.key === key ? picked.build : "";
  const setBuild = (b: string) => setPicked({ key, build: b });
  return { builds, build, setBuild };
}


function LoaderField({ edition, gameVersion, builds, build, setBuild }: {
  edition: string; gameVersion: string; builds: string[] | null; build: string; setBuild: (b: string) => void;
}) {
  const loader = editionLabel(edition);
  if (!needsLoader(edition)) {
    return (
      <label className="field">
        <span className="field-label">Loader version</span>
        <input className="input" disabled value={edition === "vanilla" ? "Not needed" : "Managed by Pebblehorn"} />
      </label>
    );
  }
  return (
    <label className="field">
      <span className="field-label">{loader} version</span>
      {builds === null ? (
        <div className="field-note"><span className="spinner" />Checking builds...</div>
      ) : builds.length === 0 ? (
        <div className="field-note c-warn" data-testid="new-instance-no-build">{loader} has no build for Minecraft {gameVersion} yet.</div>
      ) : (
        <select className="select" value={build} data-testid="new-instance-build" onChange={(e) => setBuild(e.target.value)}>
          {builds.slice(0, MAX_BUILDS_SHOWN).map((b) => <option key={b} value={b}>{b}</option>)}
        </select>
      )}
    </label>
  );
}

function useLists() {
  const [gameVersion, setGameVersion] = useState("");
  const { data } = useLoad(() => Promise.all([commandApi.minecraftVersions(), commandApi.clientVersions()]), [], {
    onReply: ([man, c]) => setGameVersion(c[0] ?? man?.latest?.release ?? ""),
  });
  return { manifest: data?.[0] ?? null, clientVersions: data?.[1] ?? NO_VERSIONS, gameVersion, setGameVersion };
}

const NO_VERSIONS: string[] = [];

export function NewInstanceDialog({ onClose, onCreated }: { onClose: () => void; onCreated: (inst: Instance) => void }) {
  const { settings, system, toast, refreshInstances } = useApp();
  const { manifest, clientVersions, gameVersion, setGameVersion } = useLists();
  const [snapshots, setSnapshots] = useState(settings?.showSnapshots ?? false);
  const [edition, setEdition] = useState<Edition>("pebblehorn");
  const [typedName, setTypedName] = useState<string | null>(null);
  const [memory, setMemory] = useState(settings?.defaultMemoryMb ?? 4096);
  const { builds, build, setBuild } = useBuilds(edition, gameVersion);

  const choices = useMemo(() => versionChoices(edition, manifest, clientVersions, snapshots),
    [edition, manifest, clientVersions, snapshots]);
  useEffect(() => {
    if (choices.length > 0 && !choices.some((c) => c.id === gameVersion)) setGameVersion(choices[0].id);
  }, [choices, gameVersion, setGameVersion]);

  const name = typedName ?? `${editionLabel(edition)} ${gameVersion}`;
  const loaderNeeded = needsLoader(edition);
  const total = system?.totalMemoryMb ?? 8192;
  const creating = useAction(async () => {
    const inst = await commandApi.createInstance(name, gameVersion, edition, loaderNeeded ? build : null, memory);
    await refreshInstances().catch(() => {});
    toast(`Created ${inst.name}`, "success");
    onCreated(inst);
    commandApi.installInstance(inst.id).catch(() => {});
  }, { single: true });
  const busy = creating.busy;
  const canCreate = !busy && !!gameVersion && name.trim() !== "" && !(loaderNeeded && (builds === null || builds.length === 0));

  const create = async () => {
    if (canCreate) await creating.run();
  };

  const footer = (
    <>
      <button className="btn ghost" onClick={onClose}>Cancel</button>
      <button className="btn primary" data-testid="new-instance-create" disabled={!canCreate} onClick={() => { void create(); }}>
        {busy && <span className="spinner ink" />}Create
      </button>
    </>
  );
  return (
    <Modal title="New instance" onClose={onClose} footer={footer}>
      <div className="field">
        <span className="field-label">Version type</span>
        <div className="tabs edition-tabs" role="tablist">
          {EDITIONS.map((e) => (
            <button key={e.id} role="tab" aria-selected={edition === e.id} className={edition === e.id ? "tab active" : "tab"}
                    data-testid={`new-instance-edition-${e.id}`} onClick={() => setEdition(e.id)}>
              {e.label}{e.id === "pebblehorn" && <span className="chip accent">Recommended</span>}
            </button>
          ))}
        </div>
        {edition === "pebblehorn" && <span className="hint">{CLIENT_HINT}</span>}
      </div>
      <div className="grid2 tight">
        <div className="field">
          <label className="field-label" htmlFor="new-instance-version">Minecraft version</label>
          <select id="new-instance-version" className="select" value={gameVersion} disabled={!manifest}
                  data-testid="new-instance-version" onChange={(e) => setGameVersion(e.target.value)}>
            {choices.map((c) => <option key={c.id} value={c.id}>{c.id}{c.snapshot ? " (snapshot)" : ""}</option>)}
          </select>
          {edition !== "pebblehorn" && (
            <div className="inline-toggle">
              <Toggle on={snapshots} onChange={setSnapshots} label="Show snapshots" testId="new-instance-snapshots" />
              <span className="hint">Show snapshots</span>
            </div>
          )}
        </div>
        <LoaderField edition={edition} gameVersion={gameVersion} builds={builds} build={build} setBuild={setBuild} />
      </div>
      <label className="field">
        <span className="field-label">Name</span>
        <input className="input" maxLength={64} value={name} data-testid="new-instance-name"
               onChange={(e) => setTypedName(e.target.value)} />
      </label>
      <div className="field">
        <span className="field-label">Memory: {gigabytes(memory)} GB <span className="faint">of {(total / 1024).toFixed(0)} GB</span></span>
        <input type="range" className="slider wide" min={1024} max={memoryCeiling(system?.totalMemoryMb, 0.75)} step={512}
               value={memory} aria-label="Memory" data-testid="new-instance-memory" onChange={(e) => setMemory(Number(e.target.value))} />
        <span className="hint">4 GB suits most modded play. More is not faster: too much memory can cause longer garbage-collection pauses.</span>
      </div>
    </Modal>
  );
}
