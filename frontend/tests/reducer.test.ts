import { describe, expect, it } from "vitest";
import type { ProgressEvent } from "../src/api/types";
import { bufferLogLine, initialState, LOG_LINES_KEPT, reducer, selectedInstance, type Logs, type State } from "../src/state/reducer";
import { DEFAULT_SETTINGS, SYSTEM } from "./fakeBridge";

const task = (id: string, more: Partial<ProgressEvent> = {}): ProgressEvent =>
  ({ id, title: id, stage: "Starting", done: 0, total: 0, finished: false, error: null, ...more });

const lines = (n: number, from = 0) => Array.from({ length: n }, (_, i) => ({ line: `l${from + i}`, stream: "stdout" }));

describe("navigation", () => {
  it("go closes an open instance unless it names one", () => {
    let s: State = { ...initialState, openInstance: "a1", page: "instances" };
    s = reducer(s, { type: "go", page: "accounts" });
    expect([s.page, s.openInstance]).toEqual(["accounts", null]);
    s = reducer(s, { type: "go", page: "instances", instance: "b2" });
    expect([s.page, s.openInstance]).toEqual(["instances", "b2"]);
    s = reducer(s, { type: "setOpenInstance", id: null });
    expect([s.page, s.openInstance]).toEqual(["instances", null]);
  });
});

describe("start-up", () => {
  it("takes every part that answered and selects the last instance", () => {
    const settings = { ...DEFAULT_SETTINGS, lastInstance: "a1" };
    const s = reducer(initialState, { type: "startup", parts: { settings, system: SYSTEM, running: ["a1"] } });
    expect(s.settings).toEqual(settings);
    expect(s.selected).toBe("a1");
    expect(s.system).toEqual(SYSTEM);
    expect(s.running).toEqual(["a1"]);
    expect(s.accounts).toEqual(initialState.accounts);
    expect(s.instances).toEqual([]);
    expect(s.bgUrl).toBeNull();
    expect(s.started).toBe(true);
  });

  it("marks the start as settled even when nothing answered", () => {
    const s = reducer(initialState, { type: "startup", parts: {} });
    expect(s.started).toBe(true);
    expect(s.settings).toBeNull();
  });
});

describe("progress", () => {
  it("replaces a known task and moves it to the end", () => {
    let s = reducer(initialState, { type: "progress", event: task("a") });
    s = reducer(s, { type: "progress", event: task("b") });
    s = reducer(s, { type: "progress", event: task("a", { stage: "Downloading", done: 3, total: 9 }) });
    expect(s.progress.map((p) => [p.id, p.stage])).toEqual([["b", "Starting"], ["a", "Downloading"]]);
  });

  it("removes only a finished entry when its timer fires", () => {
    let s = reducer(initialState, { type: "progress", event: task("a", { finished: true }) });
    s = reducer(s, { type: "progress", event: task("a") });
    s = reducer(s, { type: "removeFinished", id: "a" });
    expect(s.progress).toHaveLength(1);
    s = reducer(s, { type: "progress", event: task("a", { finished: true }) });
    s = reducer(s, { type: "removeFinished", id: "a" });
    expect(s.progress).toHaveLength(0);
  });

  it("keeps a failed run of a task whose earlier run's removal timer fires after it", () => {
    let s = reducer(initialState, { type: "progress", event: task("a", { finished: true }) });
    s = reducer(s, { type: "progress", event: task("a", { finished: true, error: "GET x failed: 404 Not Found" }) });
    s = reducer(s, { type: "removeFinished", id: "a" });
    expect(s.progress.map((p) => p.error)).toEqual(["GET x failed: 404 Not Found"]);
  });

  it("dismisses a failed task", () => {
    let s = reducer(initialState, { type: "progress", event: task("x", { finished: true, error: "boom" }) });
    s = reducer(s, { type: "dismissProgress", id: "x" });
    expect(s.progress).toEqual([]);
  });
});

describe("toasts", () => {
  it("adds and removes by id", () => {
    let s = reducer(initialState, { type: "addToast", toast: { id: 1, kind: "error", text: "a" } });
    s = reducer(s, { type: "addToast", toast: { id: 2, kind: "info", text: "b" } });
    s = reducer(s, { type: "removeToast", id: 1 });
    expect(s.toasts).toEqual([{ id: 2, kind: "info", text: "b" }]);
  });
});

describe("logs", () => {
  it("keeps the last lines of each instance on flush", () => {
    let s = reducer(initialState, { type: "flushLogs", pending: { a: lines(1500) } });
    s = reducer(s, { type: "flushLogs", pending: { a: lines(1000, 1500), b: lines(2) } });
    expect(s.logs.a).toHaveLength(LOG_LINES_KEPT);
    expect(s.logs.a[0].line).toBe("l500");
    expect(s.logs.a[LOG_LINES_KEPT - 1].line).toBe("l2499");
    expect(s.logs.b).toHaveLength(2);
    s = reducer(s, { type: "clearLogs", id: "a" });
    expect(s.logs.a ?? []).toEqual([]);
    expect(s.logs.b).toHaveLength(2);
  });

  it("caps the pending buffer at the same size", () => {
    const pending: Logs = {};
    lines(2500).forEach((l) => bufferLogLine(pending, "a", l));
    expect(pending.a).toHaveLength(LOG_LINES_KEPT);
    expect(pending.a[0].line).toBe("l500");
  });
});

describe("selected instance", () => {
  const instances = [{ id: "a", name: "A", gameVersion: "1.21", loader: "vanilla" }, { id: "b", name: "B", gameVersion: "1.21", loader: "vanilla" }];
  it.each([
    ["b", "b"], ["gone", "a"], [null, "a"],
  ])("selected %s gives %s", (selected, id) => expect(selectedInstance({ selected, instances })?.id).toBe(id));
  it("is none without instances", () => expect(selectedInstance({ selected: "a", instances: [] })).toBeNull());
});

describe("counters", () => {
  it("raises the instance version", () => {
    expect(reducer(initialState, { type: "bumpInstanceVersion" }).instanceVersion).toBe(1);
  });
});
