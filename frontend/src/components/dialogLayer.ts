import { useLayoutEffect, useRef, useState, type RefObject } from "react";

/**
 * The stack of open dialogs. Only the topmost one takes focus, keeps Tab
 * inside itself and hears Escape, so a key pressed over two dialogs never
 * reaches the one underneath. Everything behind the topmost one is inert, so
 * no key and no click reaches it. A layer of a higher level (the update gate)
 * stays on top of dialogs that open after it.
 */
interface Layer {
  el: HTMLElement;
  level: number;
  order: number;
  escape: RefObject<(() => void) | undefined>;
  opener: HTMLElement | null;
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

/**
 * Tab in either direction. WebKitGTK reports Shift+Tab as the key
 * "Unidentified" on the Tab key, so the key's place counts as well as its name.
 */
export function isTab(e: KeyboardEvent): boolean {
  return e.key === "Tab" || e.code === "Tab";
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

/** Whether the focus has fallen to the page's body (its control went away, or nothing took it). */
export function nothingFocused(): boolean {
  const active = document.activeElement;
  return !active || active === document.body;
}

function onKey(e: KeyboardEvent) {
  const layer = top();
  if (!layer) return;
  if (e.key === "Escape") {
    layer.escape.current?.();
  } else if (isTab(e)) {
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

/**
 * Shell parts marked `data-over-dialogs` (the title bar with its window
 * buttons, the task dock) lie outside a dialog's backdrop and stay usable by
 * the mouse; a layer of a higher level covers them too.
 */
const OVER_DIALOGS = "data-over-dialogs";
const madeInert = new Set<Element>();

/** Makes everything beside the top layer's branch of the page inert, and gives back what no longer lies behind. */
function shutBehind() {
  const layer = top();
  const behind = new Set<Element>();
  for (let node: Element | null = layer?.el ?? null; node && node !== document.body; node = node.parentElement) {
    for (const sibling of Array.from(node.parentElement?.children ?? [])) {
      if (sibling !== node && !(layer!.level === 0 && sibling.hasAttribute(OVER_DIALOGS))) behind.add(sibling);
    }
  }
  for (const el of madeInert) {
    if (!behind.has(el)) {
      el.removeAttribute("inert");
      madeInert.delete(el);
    }
  }
  for (const el of behind) {
    if (!el.hasAttribute("inert")) {
      el.setAttribute("inert", "");
      madeInert.add(el);
    }
  }
}

/**
 * While a dialog is open, what the page adds behind it is made inert too, and
 * when the focused control inside the dialog goes away (a list that turns into
 * a form) the dialog's first control takes the focus.
 */
const watcher = typeof MutationObserver === "undefined" ? null : new MutationObserver(() => {
  shutBehind();
  const layer = top();
  if (layer && nothingFocused()) focusFirst(layer.el);
});

/** A give-back waiting for its opener to be enabled again (see giveBack). */
let stopWaiting: (() => void) | null = null;

/**
 * Focuses the control that opened a dialog. One that is disabled for now (a
 * sign-in button while its sign-in runs) takes the focus when it is enabled
 * again, unless the focus has gone somewhere else meanwhile.
 */
function giveBack(opener: HTMLElement) {
  if (!opener.matches(":disabled")) {
    opener.focus();
    return;
  }
  const watch = new MutationObserver(() => {
    if (!opener.isConnected) stop();
    else if (!opener.matches(":disabled")) {
      stop();
      if (nothingFocused() && !top()) opener.focus();
    }
  });
  const stop = () => {
    watch.disconnect();
    document.removeEventListener("focusin", stop, true);
    if (stopWaiting === stop) stopWaiting = null;
  };
  stopWaiting?.();
  stopWaiting = stop;
  watch.observe(opener, { attributes: true, attributeFilter: ["disabled"] });
  document.addEventListener("focusin", stop, true);
}

function push(layer: Layer) {
  stopWaiting?.();
  if (layers.length === 0) {
    window.addEventListener("keydown", onKey, true);
    watcher?.observe(document.body, { childList: true, subtree: true });
  }
  layers.push(layer);
  shutBehind();
  if (top() === layer && !layer.el.contains(document.activeElement)) focusFirst(layer.el);
}

function pop(layer: Layer) {
  layers.splice(layers.indexOf(layer), 1);
  if (layers.length === 0) {
    window.removeEventListener("keydown", onKey, true);
    watcher?.disconnect();
  }
  shutBehind();
  const active = document.activeElement;
  const lost = !active || active === document.body || layer.el.contains(active);
  if (!lost) return;
  const next = top();
  if (layer.opener?.isConnected && (!next || next.el.contains(layer.opener))) {
    giveBack(layer.opener);
  } else if (next) {
    focusFirst(next.el);
  }
}

/**
 * The last control that had the focus. WebKit takes the focus from a control
 * once it is disabled (a sign-in button while its sign-in runs), so a dialog
 * that opens after that finds nothing focused; its opener is that control.
 */
let lastFocused: Element | null = null;
if (typeof document !== "undefined") {
  document.addEventListener("focusin", (e) => { lastFocused = e.target as Element; }, true);
}

function focusedNow(): Element | null {
  if (typeof document === "undefined") return null;
  const active = document.activeElement;
  return active && active !== document.body ? active : lastFocused;
}

/** The control a dialog gives the focus back to: what had it before the dialog, never a part of the dialog itself. */
function openerOf(el: HTMLElement, candidates: (Element | null)[]): HTMLElement | null {
  const found = candidates.find((c) => c instanceof HTMLElement && c !== document.body && c.isConnected && !el.contains(c));
  return (found as HTMLElement | undefined) ?? null;
}

/**
 * Makes the element a dialog layer while it is mounted: it takes focus, keeps
 * Tab inside, makes the rest of the page inert, calls `onEscape` (when given)
 * for Escape while it is on top, and gives focus back to what had it when it
 * closes.
 */
export function useDialogLayer(ref: RefObject<HTMLElement | null>, onEscape?: () => void, level = 0) {
  const escape = useRef(onEscape);
  escape.current = onEscape;
  // Read while rendering: a field's autoFocus inside the dialog moves the
  // focus before the effect below runs.
  const [before] = useState(focusedNow);
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    // When this dialog replaces another in one step, the control that had the
    // focus while rendering left with the other; what has it now is the opener.
    const layer: Layer = { el, level, order: ++opened, escape, opener: openerOf(el, [before, focusedNow()]) };
    push(layer);
    return () => pop(layer);
  }, [ref, level]);
}
