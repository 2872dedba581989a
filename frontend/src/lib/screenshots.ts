import type { ScreenshotEntry } from "../api/types";

/** The entries of one instance ("all" keeps every entry), in list order. */
export function shownScreenshots(list: ScreenshotEntry[], filter: string): ScreenshotEntry[] {
  return filter === "all" ? list : list.filter((s) => s.instanceId === filter);
}

/** "{name} - {size} MB" with one decimal. */
export function screenshotCaption(s: ScreenshotEntry): string {
  return `${s.fileName} - ${(s.size / 1024 / 1024).toFixed(1)} MB`;
}

/** The gallery's tiles are at least this wide (personal.css); the grid fits as many columns as it can. */
const TILE_MIN_WIDTH = 240;
/** Rows drawn beyond each edge of the view: the tile that Tab or Shift+Tab reaches next is there before the view moves to it. */
const OVERSCAN_ROWS = 2;
/** A tile's height below its 16:9 picture, for a first guess before one has been measured. */
const TILE_FOOT = 36;

/** Where the gallery's grid lies in the page's view, in pixels. */
export interface GridGeometry {
  width: number;
  gap: number;
  /** A tile's height; 0 before one has been measured. */
  tileHeight: number;
  /** How far the view's top edge lies below the grid's top (negative while the grid starts lower down). */
  viewTop: number;
  viewHeight: number;
}

/** The tiles drawn: those from `first` up to `end` (not included), with room above and below standing for the rows not drawn. */
export interface GridWindow {
  columns: number;
  /** From one row's top to the next one's. */
  step: number;
  first: number;
  end: number;
  above: number;
  below: number;
}

/**
 * The tiles of a gallery of `count` screenshots that the view shows, with
 * `OVERSCAN_ROWS` rows more on either side. Only those are drawn: a player
 * with thousands of screenshots waits for one screenful, and the rest of the
 * grid's height is kept as room so the scroll bar stands for all of them.
 */
export function gridWindow(g: GridGeometry, count: number): GridWindow {
  const columns = Math.max(1, Math.floor((g.width + g.gap) / (TILE_MIN_WIDTH + g.gap)));
  const tileWidth = (g.width - (columns - 1) * g.gap) / columns;
  const step = (g.tileHeight > 0 ? g.tileHeight : (tileWidth * 9) / 16 + TILE_FOOT) + g.gap;
  const rows = Math.ceil(count / columns);
  const within = (row: number, low: number) => Math.min(rows, Math.max(low, row));
  const firstRow = within(Math.floor(g.viewTop / step) - OVERSCAN_ROWS, 0);
  const endRow = within(Math.ceil((g.viewTop + g.viewHeight) / step) + OVERSCAN_ROWS, firstRow);
  return {
    columns, step,
    first: firstRow * columns, end: Math.min(count, endRow * columns),
    above: firstRow * step, below: (rows - endRow) * step,
  };
}
