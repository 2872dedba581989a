// What a support report carries besides what the player types.
import type { Account, Instance, SupportReport, SystemInfo } from "../api/types";

export type SupportCategory = "bug" | "support" | "suggestion";

export const TITLE_TOO_SHORT = "Please enter a short title (at least 3 characters).";
export const DETAILS_TOO_SHORT = "Please describe the issue or message (at least 5 characters).";

/** "1.21.1 (fabric)", "26.3 (Pebblehorn)" for the client edition, "None" without an instance. */
export function instanceDescription(inst: Instance | null): string {
  if (!inst) return "None";
  return `${inst.gameVersion} (${inst.clientEdition === true ? "Pebblehorn" : inst.loader})`;
}

export function systemDescription(system: SystemInfo | null): string {
  return system ? `${system.os} ${system.arch}` : "Unknown";
}

/** The first rule the typed texts break, or null when they may be sent. */
export function reportProblem(title: string, message: string): string | null {
  if (title.trim().length < 3) return TITLE_TOO_SHORT;
  if (message.trim().length < 5) return DETAILS_TOO_SHORT;
  return null;
}

interface Typed { category: string; title: string; message: string; contact: string }

export function buildReport(typed: Typed, account: Account | null, system: SystemInfo | null, inst: Instance | null): SupportReport {
  return {
    category: typed.category,
    title: typed.title.trim(),
    message: typed.message.trim(),
    contact: typed.contact.trim(),
    username: account?.username ?? "",
    launcherVersion: system?.version ?? "",
    os: systemDescription(system),
    instance: instanceDescription(inst),
  };
}
