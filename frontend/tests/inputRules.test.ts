import { describe, expect, it } from "vitest";
import { allowsContextMenu, installInputRules, isBlockedKey } from "../src/state/inputRules";

const key = (k: string, mods: { ctrl?: boolean; meta?: boolean; shift?: boolean } = {}) =>
  ({ key: k, ctrlKey: !!mods.ctrl, metaKey: !!mods.meta, shiftKey: !!mods.shift });

describe("developer keys", () => {
  it.each([
    [key("F12"), true], [key("I", { ctrl: true, shift: true }), true], [key("j", { meta: true, shift: true }), true],
    [key("C", { ctrl: true, shift: true }), true], [key("u", { ctrl: true }), true], [key("U", { meta: true }), true],
    [key("i", { ctrl: true }), false], [key("c", { ctrl: true }), false], [key("u"), false], [key("F5"), false],
  ])("%o blocked: %s", (e, blocked) => expect(isBlockedKey(e)).toBe(blocked));
});

describe("context menu", () => {
  it("is allowed only in text fields and selectable elements", () => {
    document.body.innerHTML = '<p id="plain">x</p><div class="selectable"><span id="inner">y</span></div><input id="field"><textarea id="area"></textarea>';
    const el = (id: string) => document.getElementById(id);
    expect(allowsContextMenu(el("plain"))).toBe(false);
    expect(allowsContextMenu(el("inner"))).toBe(true);
    expect(allowsContextMenu(el("field"))).toBe(true);
    expect(allowsContextMenu(el("area"))).toBe(true);
    expect(allowsContextMenu(null)).toBe(false);
  });

  it("cancels the menu and the keys once installed", () => {
    const doc = document.implementation.createHTMLDocument("t");
    doc.body.innerHTML = '<p id="plain">x</p>';
    installInputRules(doc);
    const menu = new MouseEvent("contextmenu", { bubbles: true, cancelable: true });
    doc.getElementById("plain")!.dispatchEvent(menu);
    expect(menu.defaultPrevented).toBe(true);
    const f12 = new KeyboardEvent("keydown", { key: "F12", bubbles: true, cancelable: true });
    doc.body.dispatchEvent(f12);
    expect(f12.defaultPrevented).toBe(true);
  });
});
