import { memo, useCallback, useImperativeHandle, useLayoutEffect, useRef, useState, type Ref } from "react";
import { assetUrl } from "../../api/bridge";
import type { ScreenshotEntry } from "../../api/types";
import { timeAgo } from "../../lib/format";
import { gridWindow, type GridWindow } from "../../lib/screenshots";

const Tile = memo(function Tile({ shot, open }: { shot: ScreenshotEntry; open: (s: ScreenshotEntry) => void }) {
  return (
    <button className="shot card" data-testid="shot" onClick={() => open(shot)}>
      <img src={assetUrl(shot.path)} alt={shot.fileName} loading="lazy" decoding="async" />
      <div className="shot-foot">
        <span className="ellipsis">{shot.instanceName}</span>
        <span className="faint small">{timeAgo(shot.modified)}</span>
      </div>
    </button>
  );
});

/** Tiles drawn before the grid has been measured (its first layout, or a page not laid out). */
const UNMEASURED_TILES = 48;

export interface ShotGridHandle {
  /** Focuses the tile at `index` of the list, bringing it into the view first when it is not drawn. */
  focusTile(index: number): void;
}

const sameWindow = (a: GridWindow | null, b: GridWindow) =>
  !!a && a.first === b.first && a.end === b.end && a.above === b.above && a.below === b.below;

/**
 * The gallery's grid of tiles. Only the rows in the page's view, and a few on
 * either side, are drawn (see gridWindow); they follow the page's scrolling
 * and its size. The page (`.page`) is the element that scrolls.
 */
export function ShotGrid({ shots, open, handle }: {
  shots: ScreenshotEntry[]; open: (s: ScreenshotEntry) => void; handle: Ref<ShotGridHandle>;
}) {
  const grid = useRef<HTMLDivElement>(null);
  const [win, setWin] = useState<GridWindow | null>(null);
  const shown = useRef({ count: shots.length, win });
  shown.current = { count: shots.length, win };
  // A tile to focus once it is drawn.
  const wanted = useRef<number | null>(null);

  const measure = useCallback(() => {
    const el = grid.current;
    const view = el?.closest<HTMLElement>(".page");
    if (!el || !view || el.clientWidth <= 0) return; // not laid out: keep what is drawn
    const tile = el.firstElementChild;
    const next = gridWindow({
      width: el.clientWidth,
      gap: parseFloat(getComputedStyle(el).rowGap) || 0,
      tileHeight: tile ? tile.getBoundingClientRect().height : 0,
      viewTop: view.getBoundingClientRect().top - el.getBoundingClientRect().top,
      viewHeight: view.clientHeight,
    }, shown.current.count);
    setWin((prev) => (sameWindow(prev, next) ? prev : next));
  }, []);

  const first = win?.first ?? 0;
  const end = win ? win.end : Math.min(shots.length, UNMEASURED_TILES);
  const tileAt = (index: number) =>
    index >= first && index < end ? grid.current?.children[index - first] as HTMLElement | undefined : undefined;

  useImperativeHandle(handle, () => ({
    focusTile(index: number) {
      const tile = tileAt(index);
      if (tile) { tile.focus(); return; }
      const el = grid.current;
      const view = el?.closest<HTMLElement>(".page");
      const now = shown.current.win;
      if (!el || !view || !now || index < 0 || index >= shown.current.count) return;
      // Its row goes to the top of the view; the tile takes the focus once drawn.
      wanted.current = index;
      const row = Math.floor(index / now.columns);
      view.scrollTop += el.getBoundingClientRect().top + row * now.step - view.getBoundingClientRect().top;
      measure();
    },
  }));

  // After every render: the list may have changed, and the tiles drawn now tell their height.
  useLayoutEffect(() => {
    measure();
    if (wanted.current === null) return;
    const tile = tileAt(wanted.current);
    if (tile) { wanted.current = null; tile.focus(); }
  });
  useLayoutEffect(() => {
    const el = grid.current;
    const view = el?.closest<HTMLElement>(".page");
    if (!el || !view) return;
    view.addEventListener("scroll", measure, { passive: true });
    // A tile that takes the focus has scrolled the view already; its scroll
    // event comes only with the next frame, and keys pressed quicker than
    // frames come (a held Tab, a busy machine) would leave the rows drawn.
    el.addEventListener("focusin", measure);
    const resized = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(measure);
    resized?.observe(view);
    return () => { view.removeEventListener("scroll", measure); el.removeEventListener("focusin", measure); resized?.disconnect(); };
  }, [measure]);

  return (
    <div className="shots" data-testid="shots" ref={grid} style={win ? { paddingTop: win.above, paddingBottom: win.below } : undefined}>
      {shots.slice(first, end).map((s) => <Tile key={s.path} shot={s} open={open} />)}
    </div>
  );
}
