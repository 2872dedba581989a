import { describe, expect, it } from "vitest";
import { compactNumber, displayVersion, errorText, loaderLabel, memoryCeiling, playTime, timeAgo } from "../src/lib/format";

describe("compactNumber", () => {
  it.each([
    [0, "0"], [999, "999"], [1000, "1K"], [1500, "1.5K"], [12345, "12.3K"], [999999, "1000K"],
    [1_000_000, "1M"], [1_049_999, "1M"], [2_000_000, "2M"], [2_500_000_000, "2.5B"],
  ])("%d gives %s", (n, text) => expect(compactNumber(n)).toBe(text));
});

describe("timeAgo", () => {
  const now = 1_700_000_000_000;
  const ago = (s: number) => now / 1000 - s;
  it.each([
    [59, "just now"], [60, "1m ago"], [3599, "59m ago"], [3600, "1h ago"], [86399, "23h ago"],
    [86400, "1d ago"], [29 * 86400, "29d ago"], [30 * 86400, "1mo ago"], [364 * 86400, "12mo ago"],
    [365 * 86400, "1y ago"], [800 * 86400, "2y ago"], [-500, "just now"],
  ])("%d s ago gives %s", (s, text) => expect(timeAgo(ago(s), now)).toBe(text));

  it("reads a date text", () => {
    expect(timeAgo(new Date(now - 2 * 3600 * 1000).toISOString(), now)).toBe("2h ago");
  });

  it("treats an unreadable date as now", () => {
    expect(timeAgo("not a date", now)).toBe("just now");
  });
});

describe("playTime", () => {
  it.each([
    [0, "0m"], [1, "<1m"], [59, "<1m"], [60, "1m"], [3599, "59m"], [3600, "1h 0m"], [3660, "1h 1m"], [7200, "2h 0m"],
  ])("%d s gives %s", (s, text) => expect(playTime(s)).toBe(text));
});

describe("errorText", () => {
  it.each([
    ["not running", "not running"],
    [new Error("boom"), "boom"],
    [{ message: "from object" }, "from object"],
    [{ code: 5 }, '{"code":5}'],
    [42, "42"],
    [null, "null"],
  ])("%o gives %s", (e, text) => expect(errorText(e)).toBe(text));
});

describe("loaderLabel", () => {
  it.each([
    [{ loader: "fabric" }, "Fabric"],
    [{ loader: "neoforge" }, "NeoForge"],
    [{ loader: "vanilla", clientEdition: true }, "Pebblehorn"],
    [{ loader: "rift" }, ""],
    [{ loader: "toString" }, ""],
  ])("%o gives %s", (inst, text) => expect(loaderLabel(inst)).toBe(text));
});

describe("displayVersion and memoryCeiling", () => {
  it.each([["1.0.0", "1.0"], ["1.0.1", "1.0.1"], ["2.0", "2"]])("%s shows as %s", (v, text) =>
    expect(displayVersion(v)).toBe(text));

  it.each([
    [16384, 0.75, 12288], [16384, 0.8, 12800], [undefined, 0.75, 6144], [2000, 0.75, 2048], [0, 0.75, 2048],
  ])("total %s at %s gives %d", (total, share, max) => expect(memoryCeiling(total, share)).toBe(max));
});
