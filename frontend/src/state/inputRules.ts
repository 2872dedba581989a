// Document-wide input rules: no browser context menu outside text fields and
// selectable text, and no developer-tool or view-source keys.

export function allowsContextMenu(target: EventTarget | null): boolean {
  if (!(target instanceof Element)) return false;
  return target.closest("input, textarea, .selectable") !== null;
}

export function isBlockedKey(e: Pick<KeyboardEvent, "key" | "ctrlKey" | "metaKey" | "shiftKey">): boolean {
  if (e.key === "F12") return true;
  const mod = e.ctrlKey || e.metaKey;
  if (!mod) return false;
  const key = e.key.toLowerCase();
  if (e.shiftKey && (key === "i" || key === "j" || key === "c")) return true;
  return key === "u";
}

export function installInputRules(doc: Document = document): void {
  doc.addEventListener("contextmenu", (e) => {
    if (!allowsContextMenu(e.target)) e.preventDefault();
  });
  doc.addEventListener("keydown", (e) => {
    if (isBlockedKey(e)) e.preventDefault();
  });
}
