// The wardrobe as the native side answers it, and the small rules the
// cosmetics page applies to it.
import type { Loadout, CatalogItem, Emote } from "../api/types";

export type ItemKind = "cape" | "hat" | "wings" | "effect";
export const ITEM_KINDS: ItemKind[] = ["cape", "hat", "wings", "effect"];

/** Radius of the emote wheel, in pixels. */
export const WHEEL_RADIUS = 110;

export function equippedCount(l: Loadout): number {
  return ITEM_KINDS.filter((k) => l[k] != null).length;
}

export function itemsOfKind(catalog: CatalogItem[], tab: string): CatalogItem[] {
  return catalog.filter((i) => i.type === tab);
}

/** The loadout with one kind set to an item id, or to nothing. */
export function withItem(l: Loadout, kind: ItemKind, id: string | null): Loadout {
  return { ...l, [kind]: id };
}

/** The loadout with one wheel slot holding another emote (the rest unchanged). */
export function withWheelSlot(l: Loadout, slot: number, emote: string): Loadout {
  const wheel = [...l.wheel];
  wheel[slot] = emote;
  return { ...l, wheel };
}

/** Offset of slot `k` of `n` from the wheel's centre: slot 0 at the top, then clockwise. */
export function wheelSlotOffset(k: number, n: number, radius = WHEEL_RADIUS): { x: number; y: number } {
  const angle = ((-90 + (k * 360) / n) * Math.PI) / 180;
  const round = (v: number) => Math.round(v * 1000) / 1000 + 0; // + 0 turns -0 into 0
  return { x: round(Math.cos(angle) * radius), y: round(Math.sin(angle) * radius) };
}

export function emoteName(emotes: Emote[], id: string): string {
  return emotes.find((e) => e.id === id)?.name ?? id;
}

/** Where an item's picture comes from when it has no icon. */
export function cosmeticPicture(id: string): string {
  return `/cosmetics/${id}.png`;
}
