// Instance lists as the play pages show them.
import type { Instance, VersionEntry } from "../api/types";

/** The number of content entries of one kind. */
export function countKind(inst: Pick<Instance, "content"> | null | undefined, kind: string): number {
  return (inst?.content ?? []).filter((c) => c.kind === kind).length;
}

/** What an import had to leave out because it could not be read (files, or folders with what they hold). */
export function unreadableText(count: number): string {
  return count === 1 ? "1 file or folder could not be read and was left out"
    : `${count} files or folders could not be read and were left out`;
}

/** Instances whose name contains the filter text without the spaces around it (as a pasted name
 *  often has), both in lower case, in list order. */
export function filterByName<T extends Pick<Instance, "name">>(list: T[], filter: string): T[] {
  const needle = filter.trim().toLowerCase();
  return needle ? list.filter((i) => i.name.toLowerCase().includes(needle)) : list;
}

/** The manifest's entries as a list, tolerating a missing manifest or a malformed entry. */
export function manifestVersions<T extends VersionEntry>(manifest: { versions: T[] } | null): T[] {
  const versions = manifest?.versions;
  return Array.isArray(versions) ? versions.filter((v) => v && typeof v.id === "string") : [];
}

/** Memory in MiB as gigabytes with one decimal. */
export function gigabytes(mb: number): string {
  return (mb / 1024).toFixed(1);
}

/** The smallest game window the launcher passes on; a smaller size would be dropped for the default. */
export const SMALLEST_WINDOW = { width: 320, height: 240 } as const;
const LARGEST_SIZE = 4294967295;

/** A window size field's text as the value to store: empty is the game's default (null); anything else
 *  must be a whole number of pixels from `min` up, or the field's message says what it takes. */
export function windowSize(text: string, label: string, min: number): { value: number | null } | { error: string } {
  const digits = text.trim();
  if (digits === "") return { value: null };
  if (/^[0-9]+$/.test(digits)) {
    const n = Number(digits);
    if (n > LARGEST_SIZE) return { error: `${label} can be at most ${LARGEST_SIZE}.` };
    if (n >= min) return { value: n };
  }
  return { error: `${label} must be a whole number of at least ${min}.` };
}

/** What assistive technology reads for a card that shows several short texts: the texts
 *  that are there, one after the other, each ending where a reader would pause. */
export function spokenName(parts: (string | null | undefined | false)[]): string {
  return parts.map((p) => (typeof p === "string" ? p.trim() : "")).filter((p) => p !== "").join(", ");
}
