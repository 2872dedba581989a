// Catalogue searches, project versions and imports as the content pages build
// and read them. Catalogue records are untrusted: only the fields named here
// are read, and images are shown only from the catalogue's own hosts.
import type { ImportCandidate, ImportRequest, Instance, MrVersionRecord, SearchQuery } from "../api/types";
import { loaderLabel } from "./format";

export const PAGE_SIZE = 20;

export const PROJECT_TYPES: { id: string; label: string }[] = [
  { id: "mod", label: "Mods" },
  { id: "resourcepack", label: "Resource packs" },
  { id: "shader", label: "Shaders" },
  { id: "datapack", label: "Datapacks" },
  { id: "modpack", label: "Modpacks" },
];

export const SORT_OPTIONS: { id: string; label: string }[] = [
  { id: "relevance", label: "Relevance" },
  { id: "downloads", label: "Most downloaded" },
  { id: "follows", label: "Trending (follows)" },
  { id: "updated", label: "Recently updated" },
  { id: "newest", label: "Newest" },
];

export const CATEGORY_TAGS: Record<string, string[]> = {
  mod: ["optimization", "utility", "adventure", "decoration", "technology", "magic", "storage", "worldgen",
    "library", "food", "equipment", "mobs", "transportation", "game-mechanics", "social"],
  resourcepack: ["16x", "32x", "64x", "128x", "vanilla-like", "realistic", "simplistic", "themed", "tweaks",
    "gui", "audio", "fonts", "models"],
  shader: ["iris", "optifine", "canvas", "vanilla", "cartoon", "fantasy", "realistic", "semi-realistic",
    "vanilla-like", "potato", "low", "medium", "high", "screenshot"],
  datapack: ["adventure", "utility", "worldgen", "game-mechanics", "decoration", "magic", "mobs"],
  modpack: ["optimization", "adventure", "technology", "magic", "quests", "multiplayer", "lightweight",
    "kitchen-sink", "challenging", "combat"],
};

export const MODRINTH_SITE = "https://modrinth.com";

export interface SearchInputs {
  text: string;
  projectType: string;
  sort: string;
  categories: string[];
  page: number;
  match: boolean;
  target: Pick<Instance, "gameVersion" | "loader"> | null;
}

/** Whether the search is restricted to the target instance. */
export function matching(match: boolean, target: unknown, projectType: string): boolean {
  return match && target != null && projectType !== "modpack";
}

export function searchQuery(i: SearchInputs): SearchQuery {
  const m = matching(i.match, i.target, i.projectType);
  return {
    query: i.text,
    projectType: i.projectType,
    gameVersion: m ? i.target!.gameVersion : null,
    loader: m && i.projectType === "mod" ? i.target!.loader : null,
    categories: i.categories,
    sort: i.sort,
    offset: i.page * PAGE_SIZE,
    limit: PAGE_SIZE,
  };
}

export function pageCount(totalHits: number | undefined | null): number {
  return totalHits && totalHits > 0 ? Math.ceil(totalHits / PAGE_SIZE) : 0;
}

/** The chosen list with the tag added at the end, or removed when it was chosen. */
export function toggleTag(chosen: string[], tag: string): string[] {
  return chosen.includes(tag) ? chosen.filter((t) => t !== tag) : [...chosen, tag];
}

/** The instance the browser installs into: the selected one, else the first. */
export function targetInstance(instances: Instance[], selected: string | null): Instance | null {
  return instances.find((i) => i.id === selected) ?? instances[0] ?? null;
}

export function installedProjects(inst: Instance | null): Set<string> {
  const ids = new Set<string>();
  for (const c of inst?.content ?? []) {
    if (typeof c.projectId === "string" && c.projectId !== "") ids.add(c.projectId);
  }
  return ids;
}

/** Hosts images from the catalogue may come from (those the page's security policy allows). */
export function isCatalogueImage(url: unknown): url is string {
  if (typeof url !== "string") return false;
  try {
    const u = new URL(url);
    return u.protocol === "https:" && (u.hostname === "modrinth.com" || u.hostname.endsWith(".modrinth.com"));
  } catch {
    return false;
  }
}

export function capitalise(text: string): string {
  return text.charAt(0).toUpperCase() + text.slice(1);
}

/** The first release of the list (newest first), else its first version. */
export function bestVersion<T extends { version_type?: string }>(list: T[] | null): T | null {
  if (!list || list.length === 0) return null;
  return list.find((v) => v.version_type === "release") ?? list[0];
}

/** The loader and game-version filters for a project's versions. */
export function versionFilters(projectType: string, inst: Pick<Instance, "loader" | "gameVersion"> | null):
    { loaders: string[] | null; gameVersions: string[] | null } {
  let loaders: string[] | null = null;
  if (projectType === "mod" && inst) loaders = inst.loader === "quilt" ? ["quilt", "fabric"] : [inst.loader];
  const gameVersions = inst && projectType !== "modpack" ? [inst.gameVersion] : null;
  return { loaders, gameVersions };
}

/** The main button's text for the best version. */
export function installLabel(installedVersionId: string | null | undefined, best: Pick<MrVersionRecord, "id" | "version_number">): string {
  const word = installedVersionId == null ? "Install" : installedVersionId === best.id ? "Reinstall" : "Update";
  return best.version_number.length < 18 ? `${word} ${best.version_number}` : word;
}

export function noVersionsLabel(projectType: string, inst: Instance | null): string {
  return inst && projectType !== "modpack" ? `No build for ${loaderLabel(inst)} ${inst.gameVersion}` : "No versions";
}

export function installedText(summary: { installed?: unknown; warnings?: unknown } | null): string {
  const items = Array.isArray(summary?.installed) ? summary!.installed.map(String) : [];
  const warnings = Array.isArray(summary?.warnings) ? summary!.warnings.map(String) : [];
  const text = `Installed ${items.join(", ")}`;
  return warnings.length > 0 ? `${text}. Note: ${warnings.join("; ")}` : text;
}

export function projectPage(project: { project_type?: string; slug?: string }): string {
  return `${MODRINTH_SITE}/${project.project_type ?? ""}/${project.slug ?? ""}`;
}

/** Instances installed from a modpack, and the player's own modded ones. */
export function packLists<T extends Pick<Instance, "loader"> & { pack?: unknown }>(instances: T[]): { installed: T[]; custom: T[] } {
  return {
    installed: instances.filter((i) => i.pack != null),
    custom: instances.filter((i) => i.pack == null && i.loader !== "vanilla"),
  };
}

export const IMPORT_CATEGORIES: { id: string; label: string; hint: string }[] = [
  { id: "mods", label: "Mods", hint: "mods folder" },
  { id: "config", label: "Mod configs and menus", hint: "config, Essential menus, waypoints, baritone and every other mod setting" },
  { id: "resourcepacks", label: "Resource packs", hint: "resourcepacks" },
  { id: "shaderpacks", label: "Shader packs", hint: "shaderpacks" },
  { id: "saves", label: "Worlds", hint: "saves (can be large)" },
  { id: "options", label: "Settings and servers", hint: "options.txt, servers.dat" },
  { id: "screenshots", label: "Screenshots", hint: "screenshots" },
];

export interface ImportForm {
  name: string;
  gameVersion: string;
  loader: string;
  loaderVersion: string;
  include: string[];
}

export function importForm(c: Pick<ImportCandidate, "name" | "launcher" | "gameVersion" | "loader" | "loaderVersion">): ImportForm {
  return {
    name: Array.from(`${c.name} (${c.launcher})`).slice(0, 64).join(""),
    gameVersion: c.gameVersion ?? "",
    loader: c.loader,
    loaderVersion: c.loaderVersion ?? "",
    include: IMPORT_CATEGORIES.map((k) => k.id),
  };
}

export function importRequest(c: Pick<ImportCandidate, "gameDir">, f: ImportForm): ImportRequest {
  const loaderVersion = f.loaderVersion.trim();
  return {
    gameDir: c.gameDir,
    name: f.name,
    gameVersion: f.gameVersion.trim(),
    loader: f.loader,
    loaderVersion: loaderVersion === "" ? null : loaderVersion,
    include: IMPORT_CATEGORIES.map((k) => k.id).filter((id) => f.include.includes(id)),
  };
}
