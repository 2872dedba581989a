import type { ScreenshotEntry } from "../api/types";

/** The entries of one instance ("all" keeps every entry), in list order. */
export function shownScreenshots(list: ScreenshotEntry[], filter: string): ScreenshotEntry[] {
  return filter === "all" ? list : list.filter((s) => s.instanceId === filter);
}

/** "{name} - {size} MB" with one decimal. */
export function screenshotCaption(s: ScreenshotEntry): string {
  return `${s.fileName} - ${(s.size / 1024 / 1024).toFixed(1)} MB`;
}
