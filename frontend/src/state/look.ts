import type { Settings } from "../api/types";

/** Puts the look settings on the document's root element. */
export function applyLook(settings: Pick<Settings, "theme" | "accent" | "reduceMotion">, root: HTMLElement = document.documentElement): void {
  root.setAttribute("data-theme", String(settings.theme));
  root.style.setProperty("--accent", settings.accent);
  root.setAttribute("data-motion", settings.reduceMotion === true ? "reduce" : "full");
}
