// Labels and formatting rules shared by every screen.
import type { Instance } from "../api/types";

export const LOADER_NAMES: Record<string, string> = {
  vanilla: "Vanilla",
  fabric: "Fabric",
  quilt: "Quilt",
  forge: "Forge",
  neoforge: "NeoForge",
};

export const CONTENT_KIND_LABELS: Record<string, string> = {
  mod: "Mods",
  resourcepack: "Resource packs",
  shader: "Shaders",
  datapack: "Datapacks",
};

export function loaderLabel(inst: Pick<Instance, "loader" | "clientEdition">): string {
  if (inst.clientEdition === true) return "Pebblehorn";
  return Object.prototype.hasOwnProperty.call(LOADER_NAMES, inst.loader) ? LOADER_NAMES[inst.loader] : "";
}

function oneDecimal(n: number, unit: number, suffix: string): string {
  return (n / unit).toFixed(1).replace(/\.0$/, "") + suffix;
}

export function compactNumber(n: number): string {
  if (n >= 1e9) return oneDecimal(n, 1e9, "B");
  if (n >= 1e6) return oneDecimal(n, 1e6, "M");
  if (n >= 1e3) return oneDecimal(n, 1e3, "K");
  return String(n);
}

function toUnixSeconds(t: number | string): number {
  return typeof t === "number" ? t : Date.parse(t) / 1000;
}

export function timeAgo(t: number | string, nowMs: number = Date.now()): string {
  const age = Math.max(0, nowMs / 1000 - toUnixSeconds(t));
  if (!(age >= 60)) return "just now";
  if (age < 3600) return `${Math.floor(age / 60)}m ago`;
  if (age < 86400) return `${Math.floor(age / 3600)}h ago`;
  const days = age / 86400;
  if (days < 30) return `${Math.floor(days)}d ago`;
  if (days < 365) return `${Math.floor(days / 30)}mo ago`;
  return `${Math.floor(days / 365)}y ago`;
}

export function playTime(seconds: number): string {
  if (seconds === 0) return "0m";
  if (seconds < 60) return "<1m";
  const h = Math.floor(seconds / 3600);
  const m = Math.floor((seconds - h * 3600) / 60);
  return h >= 1 ? `${h}h ${m}m` : `${m}m`;
}

export function errorText(error: unknown): string {
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message;
  if (error && typeof error === "object" && typeof (error as { message?: unknown }).message === "string") {
    return (error as { message: string }).message;
  }
  try {
    return JSON.stringify(error) ?? String(error);
  } catch {
    return String(error);
  }
}

/** The version with one trailing ".0" removed: "1.0.0" shows as "1.0". */
export function displayVersion(version: string): string {
  return version.replace(/\.0$/, "");
}

/** Largest multiple of 512 within share x total memory, at least 2048. */
export function memoryCeiling(totalMb: number | undefined, share: number): number {
  const total = totalMb ?? 8192;
  return Math.max(2048, Math.floor((total * share) / 512) * 512);
}
