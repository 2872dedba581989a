import { act, render } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { AppState, useApp, type AppApi } from "../src/state/AppState";
import { useAction, useLoad, type Action, type ActionOptions, type Load, type LoadOptions } from "../src/state/useCommand";
import { installFakeBridge, startupReplies } from "./fakeBridge";

/** A promise the test settles when it wants. */
function held<T>() {
  let resolve: (v: T) => void = () => {};
  let reject: (e: unknown) => void = () => {};
  const promise = new Promise<T>((ok, fail) => { resolve = ok; reject = fail; });
  return { promise, resolve, reject };
}

const tick = () => act(async () => { await vi.advanceTimersByTimeAsync(0); });

let app: AppApi;
const errorToasts = () => app.toasts.filter((t) => t.kind === "error").map((t) => t.text);

function Probe() { app = useApp(); return null; }
/** The screen under test inside the provider; null when it went away. */
const wrap = (ui: React.ReactNode) => <AppState><Probe />{ui}</AppState>;

async function mount(ui: React.ReactNode) {
  installFakeBridge(startupReplies());
  const view = render(wrap(ui));
  await tick();
  return view;
}

describe("useAction", () => {
  beforeEach(() => { vi.useFakeTimers(); });
  afterEach(() => { vi.useRealTimers(); });

  let action: Action<[number]>;
  function Actor({ body, options }: { body: (n: number) => Promise<unknown>; options?: ActionOptions }) {
    action = useAction(body, options);
    return <span data-testid="busy">{String(action.busy)}</span>;
  }

  it.each([
    ["a reply", () => Promise.resolve("ok"), true, []],
    ["a text error", () => Promise.reject("Instance not found: a1"), false, ["Instance not found: a1"]],
    ["an Error", () => Promise.reject(new Error("No space left on device")), false, ["No space left on device"]],
    ["an error object", () => Promise.reject({ message: "Backend URL must use HTTPS" }), false, ["Backend URL must use HTTPS"]],
    ["a throw before any await", () => { throw "Create an instance first."; }, false, ["Create an instance first."]],
  ])("%s: busy while on its way, then the answer and the toasts", async (_what, answer, ok, toasts) => {
    const gate = held<void>();
    const view = await mount(<Actor body={async () => { await gate.promise; return answer(); }} />);
    let result: boolean | undefined;
    act(() => { void action.run(1).then((r) => { result = r; }); });
    expect(view.getByTestId("busy").textContent).toBe("true");
    expect(result).toBeUndefined();
    gate.resolve();
    await tick();
    expect(view.getByTestId("busy").textContent).toBe("false");
    expect(result).toBe(ok);
    expect(errorToasts()).toEqual(toasts);
  });

  it.each([
    ["quiet", "quiet" as const, [], []],
    ["the screen's own handler", "own" as const, [], ["Skin file too large"]],
    ["the default toast", undefined, ["Skin file too large"], []],
  ])("a failure with %s", async (_what, mode, toasts, handled) => {
    const seen: string[] = [];
    const onError = mode === "own" ? (text: string) => { seen.push(text); } : mode;
    await mount(<Actor body={() => Promise.reject("Skin file too large")} options={{ onError }} />);
    await act(() => action.run(1));
    expect(errorToasts()).toEqual(toasts);
    expect(seen).toEqual(handled);
  });

  it("stays busy until the last of overlapping runs ends; `single` refuses a second run meanwhile", async () => {
    const gates = [held<void>(), held<void>()];
    const calls: number[] = [];
    const body = (n: number) => { calls.push(n); return gates[n].promise; };
    const view = await mount(<Actor body={body} />);
    act(() => { void action.run(0); void action.run(1); });
    gates[0].resolve();
    await tick();
    expect(view.getByTestId("busy").textContent).toBe("true");
    gates[1].resolve();
    await tick();
    expect(view.getByTestId("busy").textContent).toBe("false");
    expect(calls).toEqual([0, 1]);

    const once = held<void>();
    calls.length = 0;
    view.rerender(wrap(<Actor body={(n) => { calls.push(n); return once.promise; }} options={{ single: true }} />));
    let second: boolean | undefined;
    act(() => { void action.run(0); void action.run(1).then((r) => { second = r; }); });
    await tick();
    expect(second).toBe(false);
    once.resolve();
    await tick();
    expect(calls).toEqual([0]);
  });

  it("still toasts a failure that comes after its screen went away, and touches no state of it", async () => {
    const gate = held<void>();
    const errors = vi.spyOn(console, "error").mockImplementation(() => {});
    const view = await mount(<Actor body={() => gate.promise} />);
    act(() => { void action.run(1); });
    view.rerender(wrap(null));
    gate.reject("Could not reach Pebblehorn server: timed out");
    await tick();
    expect(errorToasts()).toEqual(["Could not reach Pebblehorn server: timed out"]);
    expect(errors).not.toHaveBeenCalled();
    errors.mockRestore();
  });
});

describe("useLoad", () => {
  beforeEach(() => { vi.useFakeTimers(); });
  afterEach(() => { vi.useRealTimers(); });

  let loaded: Load<string>;
  const replies: string[] = [];
  function Loader({ read, keyOf, options }: { read: ((k: string) => Promise<string>) | null; keyOf: string; options?: LoadOptions<string> }) {
    loaded = useLoad(read ? () => read(keyOf) : null, [keyOf], { onReply: (r) => replies.push(r), ...options });
    return <span data-testid="data">{`${loaded.data ?? "-"}${loaded.loading ? "…" : ""}`}</span>;
  }
  beforeEach(() => { replies.length = 0; });

  /** Each key's reply is held until the test settles it. */
  function heldReads() {
    const gates = new Map<string, ReturnType<typeof held<string>>>();
    const read = (k: string) => {
      if (!gates.has(k)) gates.set(k, held<string>());
      return gates.get(k)!.promise;
    };
    return { read, gate: (k: string) => gates.get(k)! };
  }

  it.each([
    ["answers", (g: ReturnType<typeof held<string>>) => g.resolve("old reply")],
    ["fails", (g: ReturnType<typeof held<string>>) => g.reject("old failure")],
  ])("drops an older load that %s after a newer one started, in either order", async (_what, settleOld) => {
    const { read, gate } = heldReads();
    const view = await mount(<Loader read={read} keyOf="a" />);
    expect(view.getByTestId("data").textContent).toBe("-…");
    view.rerender(wrap(<Loader read={read} keyOf="b" />));
    gate("b").resolve("b reply");
    await tick();
    settleOld(gate("a"));
    await tick();
    expect(view.getByTestId("data").textContent).toBe("b reply");
    expect(replies).toEqual(["b reply"]);
    expect(errorToasts()).toEqual([]);
  });

  it("drops a reply and a failure that come after the screen went away", async () => {
    const { read, gate } = heldReads();
    const view = await mount(<Loader read={read} keyOf="a" />);
    view.rerender(wrap(null));
    gate("a").reject("Instance not found: a");
    await tick();
    expect(errorToasts()).toEqual([]);

    const second = heldReads();
    view.rerender(wrap(<Loader read={second.read} keyOf="c" />));
    view.rerender(wrap(null));
    second.gate("c").resolve("late");
    await tick();
    expect(replies).toEqual([]);
  });

  it("reload drops the load on its way and shows the newest reply", async () => {
    let n = 0;
    const gates: ReturnType<typeof held<string>>[] = [];
    const read = () => { const g = held<string>(); gates[n++] = g; return g.promise; };
    const view = await mount(<Loader read={read} keyOf="a" />);
    act(() => loaded.reload());
    gates[1].resolve("second");
    await tick();
    gates[0].resolve("first");
    await tick();
    expect(view.getByTestId("data").textContent).toBe("second");
    expect(replies).toEqual(["second"]);
  });

  it.each<[string, LoadOptions<string>, string, string[]]>([
    ["toasts and keeps the data", {}, "kept", ["Modrinth is not reachable"]],
    ["takes the fallback", { fallback: "fallback" }, "fallback", ["Modrinth is not reachable"]],
    ["stays quiet", { onError: "quiet" }, "kept", []],
  ])("a failed load %s", async (_what, options, shown, toasts) => {
    let fail = false;
    const read = () => (fail ? Promise.reject("Modrinth is not reachable") : Promise.resolve("kept"));
    const view = await mount(<Loader read={read} keyOf="a" options={options} />);
    fail = true;
    act(() => loaded.reload());
    await tick();
    expect(view.getByTestId("data").textContent).toBe(shown);
    expect(errorToasts()).toEqual(toasts);
  });

  it("`ended` turns true when the newest load answers or fails, or there is nothing to read", async () => {
    const { read, gate } = heldReads();
    const view = await mount(<Loader read={read} keyOf="a" options={{ onError: "quiet" }} />);
    expect(loaded.ended).toBe(false);
    gate("a").reject("failed");
    await tick();
    expect([loaded.data, loaded.ended]).toEqual([null, true]);
    view.rerender(wrap(<Loader read={read} keyOf="b" options={{ onError: "quiet" }} />));
    await tick();
    expect(loaded.ended).toBe(false);
    gate("b").resolve("b reply");
    await tick();
    expect([loaded.data, loaded.ended]).toEqual(["b reply", true]);
    view.rerender(wrap(<Loader read={null} keyOf="c" />));
    await tick();
    expect(loaded.ended).toBe(true);
  });

  it("`clear` shows nothing while another thing loads; a null load has nothing to show", async () => {
    const { read, gate } = heldReads();
    const view = await mount(<Loader read={read} keyOf="a" options={{ clear: true }} />);
    gate("a").resolve("a reply");
    await tick();
    view.rerender(wrap(<Loader read={read} keyOf="b" options={{ clear: true }} />));
    expect(view.getByTestId("data").textContent).toBe("-…");
    view.rerender(wrap(<Loader read={null} keyOf="c" />));
    await tick();
    expect(view.getByTestId("data").textContent).toBe("-");
  });
});
