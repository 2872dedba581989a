import { useState } from "react";
import { Download, ExternalLink, Heart } from "lucide-react";
import { commandApi } from "../../api/commands";
import { openUrl } from "../../api/platform";
import type { Instance, MrVersionRecord } from "../../api/types";
import { MarkdownText } from "../../components/MarkdownText";
import { Modal } from "../../components/Modal";
import {
  bestVersion, capitalise, installLabel, installedText, isCatalogueImage, noVersionsLabel, projectPage, versionFilters,
} from "../../lib/catalogue";
import { compactNumber, timeAgo } from "../../lib/format";
import { useApp } from "../../state/AppState";
import { useAction, useLoad } from "../../state/useCommand";
import { ProjectIcon } from "./SearchHitCard";

export const VERSIONS_SHOWN = 60;

type Tab = "about" | "gallery" | "versions";

function Spinner() { return <span className="spinner" />; }

export function ProjectDialog({ id, inst, onClose }: { id: string; inst: Instance | null; onClose: () => void }) {
  const { toast, refreshInstances, go, setSelected } = useApp();
  const [tab, setTab] = useState<Tab>("about");
  const [installing, setInstalling] = useState<string | null>(null);
  const [world, setWorld] = useState("");
  const [lightbox, setLightbox] = useState<string | null>(null);

  const { data: project } = useLoad(() => commandApi.project(id), [id], { clear: true });

  const type = project?.project_type ?? "";
  const modpack = type === "modpack";
  const datapack = type === "datapack";

  const { data: versions } = useLoad(project ? () => {
    const { loaders, gameVersions } = versionFilters(project.project_type ?? "", inst);
    return commandApi.versions(id, loaders, gameVersions);
  } : null, [project, inst, id], { fallback: [], onError: "quiet" });
  const { data: worldList } = useLoad(project && datapack && inst ? () => commandApi.listWorlds(inst.id) : null,
    [project, inst], { fallback: [], onError: () => setWorld(""), onReply: (w) => setWorld(w[0] ?? "") });
  const worlds = worldList ?? [];

  const entry = (inst?.content ?? []).find((c) => c.projectId === id);
  const best = bestVersion(versions);
  const blocked = installing !== null || (datapack && world === "");

  const install = useAction(async (v: MrVersionRecord) => {
    setInstalling(v.id);
    try {
      if (modpack) {
        const created = await commandApi.modpackInstall(v.id, null);
        await refreshInstances();
        setSelected(created.id);
        toast(`Installed ${created.name}. It is ready on the Home page.`, "success");
        onClose();
        go("instances", { instance: created.id });
        return;
      }
      if (!inst) throw "Create an instance first.";
      const summary = await commandApi.install(inst.id, v.id, datapack ? world : null);
      await refreshInstances();
      toast(installedText(summary), "success");
    } finally {
      setInstalling(null);
    }
  });
  const viewOnSite = useAction(() => openUrl(projectPage(project ?? {})));

  const mainButton = versions === null
    ? <button className="btn primary" disabled><Spinner />Checking</button>
    : best
      ? <button className="btn primary" data-testid="project-install" disabled={blocked} onClick={() => void install.run(best)}>
          {installing === best.id ? <Spinner /> : <Download size={16} />}
          {installLabel(entry ? String(entry.versionId ?? "") : null, best)}
        </button>
      : <button className="btn primary" data-testid="project-install" disabled>{noVersionsLabel(type, inst)}</button>;

  const gallery = (project?.gallery ?? []).filter((g) => isCatalogueImage(g.url));

  return (
    <Modal wide title={project?.title ?? "Loading..."} onClose={onClose}>
      {!project ? <div className="shimmer project-placeholder" /> : (
        <div className="project" data-testid="project-dialog">
          <div className="project-top">
            <ProjectIcon url={project.icon_url} size={84} />
            <div className="project-mid">
              <div className="muted">{project.description}</div>
              <div className="project-stats small faint">
                <span><Download size={13} />{compactNumber(project.downloads ?? 0)} downloads</span>
                <span><Heart size={13} />{compactNumber(project.followers ?? 0)} followers</span>
                {project.updated && <span>Updated {timeAgo(project.updated)}</span>}
                {project.license?.id && <span>License: {project.license.id}</span>}
                <span>Client: {project.client_side}</span>
                <span>Server: {project.server_side}</span>
              </div>
              <div className="chip-row">
                {(project.loaders ?? []).map((l) => <span key={`l-${l}`} className="chip">{capitalise(l)}</span>)}
                {(project.categories ?? []).map((c) => <span key={`c-${c}`} className="chip">{capitalise(c)}</span>)}
              </div>
            </div>
            <div className="project-side">
              {datapack && inst && (
                <select className="select" data-testid="project-world" value={world} onChange={(e) => setWorld(e.target.value)}>
                  {worlds.length === 0
                    ? <option value="">No worlds in this instance yet</option>
                    : worlds.map((w) => <option key={w} value={w}>{w}</option>)}
                </select>
              )}
              {mainButton}
              {inst && !modpack && <div className="small faint">Into {inst.name}</div>}
              <button className="btn ghost sm" onClick={() => { void viewOnSite.run(); }}>
                <ExternalLink size={14} />View on Modrinth
              </button>
            </div>
          </div>
          <div className="tabs project-tabs" role="tablist">
            <button role="tab" aria-selected={tab === "about"} className={tab === "about" ? "tab active" : "tab"} onClick={() => setTab("about")}>Description</button>
            <button role="tab" aria-selected={tab === "gallery"} className={tab === "gallery" ? "tab active" : "tab"} onClick={() => setTab("gallery")}>
              Gallery{gallery.length > 0 && <span className="faint"> {gallery.length}</span>}
            </button>
            <button role="tab" aria-selected={tab === "versions"} className={tab === "versions" ? "tab active" : "tab"} onClick={() => setTab("versions")}>
              Versions{versions !== null && <span className="faint"> {versions.length}</span>}
            </button>
          </div>
          {tab === "about" && <MarkdownText text={project.body ?? ""} />}
          {tab === "gallery" && (gallery.length === 0 ? <p className="muted">No screenshots.</p> : (
            <div className="gallery">
              {gallery.map((g, i) => (
                <img key={i} src={g.url} alt={g.title ?? ""} loading="lazy" onClick={() => setLightbox(g.url!)} />
              ))}
            </div>
          ))}
          {tab === "versions" && (
            <div className="card list" data-testid="project-versions">
              {(versions ?? []).length === 0 ? <div className="list-row muted">No versions match this instance.</div>
                : versions!.slice(0, VERSIONS_SHOWN).map((v) => (
                  <div key={v.id} className="list-row version-row">
                    <span className={v.version_type === "release" ? "chip ok" : "chip warn"}>{v.version_type}</span>
                    <div className="version-main">
                      <div className="version-name ellipsis">{v.name}</div>
                      <div className="small faint ellipsis">
                        {`${(v.loaders ?? []).join(", ")} - ${(v.game_versions ?? []).slice(-4).join(", ")} - ${compactNumber(v.downloads ?? 0)} downloads - ${v.date_published ? timeAgo(v.date_published) : ""}`}
                      </div>
                    </div>
                    <button className="btn sm" disabled={blocked} onClick={() => void install.run(v)}>
                      {installing === v.id ? <Spinner /> : <Download size={14} />}Install
                    </button>
                  </div>
                ))}
            </div>
          )}
        </div>
      )}
      {lightbox && (
        <div className="lightbox" data-testid="lightbox" onClick={() => setLightbox(null)}>
          <img src={lightbox} alt="" />
        </div>
      )}
    </Modal>
  );
}
