// What changed in each version, shown once after every change of version,
// and the notes of an update being installed, kept across the restart.

export const LAST_SEEN_KEY = "pb:last-seen-version";
export const PENDING_KEY = "pb:pending-changelog";

/** The built-in texts by version, newest first. */
export const CHANGELOG: Record<string, string[]> = {
  "1.0.1": [
    "Emotes and dances no longer force you into F5 (third-person) camera mode.",
    "You can now attack and hit players while dancing without cancelling your emote.",
    "Rebuilt the Griddy emote with proper synchronized arm swings, alternating heel-taps, forward lean, and the iconic hands-to-eyes gesture.",
  ],
  "1.0.0": [
    "Pebblehorn 1.0 release — cleaned up title bar version display.",
    "Added this What's New popup so you always see what changed after every update.",
    "Fixed live Ping (ms) HUD on proxy and PvP servers (now measures real round-trip ping directly).",
    "Fixed Coordinates and mod card toggles in the in-game Pebblehorn menu (full card body click + fixed scroll clipping).",
    "Added Support & Bug Reports tab directly inside the launcher.",
  ],
};

export const FALLBACK_LINE = "Bug fixes, stability improvements, and the latest Pebblehorn core updates.";

function has(version: string): boolean {
  return Object.prototype.hasOwnProperty.call(CHANGELOG, version);
}

/** Remembers the notes of the update about to be installed. */
export function storePendingChangelog(version: string, notes: string | null | undefined): void {
  if (!version) return;
  try {
    localStorage.setItem(PENDING_KEY, JSON.stringify({ version, notes: notes ?? "" }));
  } catch {
    // storage refused: the dialog falls back to the built-in texts
  }
}

/** Lines at line breaks and at "; " separators, list marks removed. */
export function splitNotes(notes: string): string[] {
  return notes
    .split(/\r?\n|;(?=\s)\s*/)
    .map((piece) => piece.replace(/^[-*•] */, "").trim())
    .filter((piece) => piece !== "");
}

function pendingNotes(version: string): string | null {
  try {
    const raw = localStorage.getItem(PENDING_KEY);
    if (!raw) return null;
    const rec = JSON.parse(raw) as unknown;
    if (rec && typeof rec === "object" && (rec as { version?: unknown }).version === version) {
      const notes = (rec as { notes?: unknown }).notes;
      if (typeof notes === "string" && notes.trim() !== "") return notes;
    }
  } catch {
    // unreadable or unparsable: counts as absent
  }
  return null;
}

/** The lines the What's new dialog shows for `version`. */
export function changelogFor(version: string): string[] {
  const notes = pendingNotes(version);
  if (notes !== null && !has(version)) {
    const lines = splitNotes(notes);
    if (lines.length > 0) return lines;
  }
  return has(version) ? CHANGELOG[version] : [FALLBACK_LINE];
}
