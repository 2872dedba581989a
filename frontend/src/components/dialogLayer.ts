import { useLayoutEffect, useRef, type RefObject } from "react";

/**
 * The stack of open dialogs. Only the topmost one takes focus, keeps Tab
 * inside itself and hears Escape, so a key pressed over two dialogs never
 * reaches the one underneath. A layer of a higher level (the update gate)
 * stays on top of dialogs that open after it.
 */
interface Layer {
  el: HTMLElement;
  level: number;
  order: number;
  escape: RefObject<(() => void) | undefined>;
  opener: Element | null;
}

const layers: Layer[] = [];
let opened = 0;

/** Whether `a` lies above `b`: a higher level, a dialog opened inside the other, or a later one. */
function above(a: Layer, b: Layer): boolean {
  if (a.level !== b.level) return a.level > b.level;
  if (b.el.contains(a.el) || a.el.contains(b.el)) return b.el.contains(a.el);
  return a.order > b.order;
}

function top(): Layer | undefined {
  return layers.reduce<Layer | undefined>((best, l) => (!best || above(l, best) ? l : best), undefined);
}

const FOCUSABLE = "button, [href], input, select, textarea, [tabindex]:not([tabindex='-1'])";

function focusables(el: HTMLElement): HTMLElement[] {
  return Array.from(el.querySelectorAll<HTMLElement>(FOCUSABLE))
    .filter((f) => !(f as HTMLButtonElement).disabled && !f.closest("[hidden]") && f.tabIndex >= 0);
}

/** The first control of the body, else of the foot, else of the head; else the dialog itself. */
function focusFirst(el: HTMLElement) {
  const [first] = focusables(el).sort((a, b) => rank(a) - rank(b));
  (first ?? el).focus();
}

function rank(f: HTMLElement): number {
  return f.closest(".modal-head") ? 2 : f.closest(".modal-foot") ? 1 : 0;
}

function onKey(e: KeyboardEvent) {
  const layer = top();
  if (!layer) return;
  if (e.key === "Escape") {
    layer.escape.current?.();
  } else if (e.key === "Tab") {
    const list = focusables(layer.el);
    const active = document.activeElement as HTMLElement | null;
    const inside = !!active && list.includes(active);
    if (list.length === 0) {
      e.preventDefault();
      layer.el.focus();
    } else if (e.shiftKey && (!inside || active === list[0])) {
      e.preventDefault();
      list[list.length - 1].focus();
    } else if (!e.shiftKey && (!inside || active === list[list.length - 1])) {
      e.preventDefault();
      list[0].focus();
    }
  }
}

function push(layer: Layer) {
  if (layers.length === 0) window.addEventListener("keydown", onKey, true);
  layers.push(layer);
  if (top() === layer && !layer.el.contains(document.activeElement)) focusFirst(layer.el);
}

function pop(layer: Layer) {
  layers.splice(layers.indexOf(layer), 1);
  if (layers.length === 0) window.removeEventListener("keydown", onKey, true);
  const active = document.activeElement;
  const lost = !active || active === document.body || layer.el.contains(active);
  if (!lost) return;
  const next = top();
  if (layer.opener instanceof HTMLElement && layer.opener.isConnected && (!next || next.el.contains(layer.opener))) {
    layer.opener.focus();
  } else if (next) {
    focusFirst(next.el);
  }
}

/**
 * Makes the element a dialog layer while it is mounted: it takes focus, keeps
 * Tab inside, calls `onEscape` (when given) for Escape while it is on top, and
 * gives focus back to what had it when it closes.
 */
export function useDialogLayer(ref: RefObject<HTMLElement | null>, onEscape?: () => void, level = 0) {
  const escape = useRef(onEscape);
  escape.current = onEscape;
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    const layer: Layer = { el, level, order: ++opened, escape, opener: document.activeElement };
    push(layer);
    return () => pop(layer);
  }, [ref, level]);
}
