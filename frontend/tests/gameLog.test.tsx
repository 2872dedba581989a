import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { filterLines, lineTone } from "../src/lib/gameLog";
import { GameLogView } from "../src/pages/instance/GameLogView";
import { AppState, useApp, type AppApi } from "../src/state/AppState";
import { installFakeBridge, startupReplies } from "./fakeBridge";

const L = (line: string) => ({ line, stream: "out" });

describe("game log lines", () => {
  it.each([
    ["[12:00:00] [main/ERROR]: boom", "err"],
    ["FATAL error", "err"],
    ["Exception in thread \"main\"", "err"],
    ["java.lang.NullPointerException", ""],
    ["[main/WARN]: careful", "warn"],
    ["WARN and ERROR", "err"],
    ["Warning: mixed case", ""],
    ["ERRORS here", ""],
  ])("%s is drawn %j", (line, tone) => expect(lineTone(line)).toBe(tone));

  it("the filter is compared in lower case", () => {
    const lines = [L("[main/WARN]: a"), L("Warning: b"), L("INFO c")];
    expect(filterLines(lines, "warn").map((l) => l.line)).toEqual(["[main/WARN]: a", "Warning: b"]);
    expect(filterLines(lines, "")).toBe(lines);
  });
});

/** jsdom does no layout: give the log box a fixed geometry. */
function geometry(el: HTMLElement, height: number) {
  Object.defineProperty(el, "clientHeight", { configurable: true, value: height });
  Object.defineProperty(el, "scrollHeight", { configurable: true, get: () => el.querySelectorAll(".log-line").length * 20 });
}

describe("GameLogView", () => {
  it("follows new lines until the player scrolls up, and again from the end", () => {
    const { rerender } = render(<GameLogView lines={[L("a")]} onClear={() => {}} />);
    const box = screen.getByTestId("log-box");
    geometry(box, 100);
    const more = (n: number) => Array.from({ length: n }, (_, i) => L(`line ${i}`));
    rerender(<GameLogView lines={more(50)} onClear={() => {}} />);
    expect(box.scrollTop).toBe(1000);
    box.scrollTop = 300;
    fireEvent.scroll(box);
    expect(screen.getByTestId("log-follow").getAttribute("aria-checked")).toBe("false");
    rerender(<GameLogView lines={more(60)} onClear={() => {}} />);
    expect(box.scrollTop).toBe(300);
    box.scrollTop = 1100;
    fireEvent.scroll(box);
    rerender(<GameLogView lines={more(70)} onClear={() => {}} />);
    expect(screen.getByTestId("log-follow").getAttribute("aria-checked")).toBe("true");
    expect(box.scrollTop).toBe(1400);
  });

  it("Copy takes every line, not only the filtered ones", async () => {
    const writeText = vi.fn(() => Promise.resolve());
    Object.defineProperty(navigator, "clipboard", { configurable: true, value: { writeText } });
    render(<GameLogView lines={[L("WARN x"), L("INFO y")]} onClear={() => {}} />);
    fireEvent.input(screen.getByTestId("log-filter"), { target: { value: "warn" } });
    expect(screen.getByTestId("log-box").textContent).toBe("WARN x");
    fireEvent.click(screen.getByText("Copy"));
    expect(writeText).toHaveBeenCalledWith("WARN x\nINFO y");
  });

  it("shows the placeholder without lines", () => {
    render(<GameLogView lines={[]} onClear={() => {}} />);
    expect(screen.getByTestId("log-box").textContent).toBe("The game log appears here while Minecraft runs.");
  });
});

let app: AppApi;
function Probe() { app = useApp(); return null; }

describe("log flush timer", () => {
  beforeEach(() => { vi.useFakeTimers(); });
  afterEach(() => { vi.useRealTimers(); });

  it("exists only while lines wait, and batches a burst into one update", async () => {
    const fake = installFakeBridge(startupReplies());
    let renders = 0;
    function Counter() { useApp(); renders++; return null; }
    render(<AppState><Probe /><Counter /></AppState>);
    await act(async () => { await vi.advanceTimersByTimeAsync(0); });
    const idle = vi.getTimerCount();
    act(() => { for (let i = 0; i < 500; i++) fake.emit("pb:game-log", { instance: "a", line: `l${i}`, stream: "out" }); });
    expect(vi.getTimerCount()).toBe(idle + 1);
    const before = renders;
    await act(async () => { await vi.advanceTimersByTimeAsync(200); });
    expect(app.logs.a).toHaveLength(500);
    expect(renders - before).toBe(1);
    expect(vi.getTimerCount()).toBe(idle);
  });
});
