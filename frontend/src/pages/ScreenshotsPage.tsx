import { useCallback, useLayoutEffect, useRef, useState, type ReactNode } from "react";
import { Copy, FolderOpen, Image as ImageIcon, Trash2 } from "lucide-react";
import { assetUrl } from "../api/bridge";
import { commandApi } from "../api/commands";
import type { ScreenshotEntry } from "../api/types";
import { EmptyState } from "../components/EmptyState";
import { ConfirmDialog } from "../components/ConfirmDialog";
import { nothingFocused, useDialogLayer } from "../components/dialogLayer";
import { useRemovalFocus } from "../components/removalFocus";
import { screenshotCaption, shownScreenshots } from "../lib/screenshots";
import { useApp } from "../state/AppState";
import { useAction, useLoad } from "../state/useCommand";
import { ShotGrid, type ShotGridHandle } from "./screenshots/ShotGrid";

/** Screenshots are PNG files; the picture goes to the clipboard as one. */
const PICTURE_TYPE = "image/png";

async function readPicture(path: string): Promise<Blob> {
  const reply = await fetch(assetUrl(path));
  if (!reply.ok) throw new Error(`Could not read the screenshot (${reply.status})`);
  const blob = await reply.blob();
  return blob.type === PICTURE_TYPE ? blob : new Blob([blob], { type: PICTURE_TYPE });
}

/**
 * Must be called inside the click: WebKit lets a page write the clipboard only
 * while the click is being handled, so the item is handed over at once with
 * the picture still on its way (a promise), never after an await.
 */
export function copyPicture(path: string): Promise<void> {
  if (!navigator.clipboard?.write || typeof ClipboardItem === "undefined") {
    return Promise.reject(new Error("The clipboard is not available"));
  }
  return navigator.clipboard.write([new ClipboardItem({ [PICTURE_TYPE]: readPicture(path) })]);
}

/**
 * The picture shown large: a dialog named after the file. Escape or a click
 * beside the row of buttons closes it; the focus stays inside while it is open.
 */
function ShotView({ shot, onClose, children }: { shot: ScreenshotEntry; onClose: () => void; children: ReactNode }) {
  const view = useRef<HTMLDivElement>(null);
  useDialogLayer(view, onClose);
  return (
    <div className="shot-view" data-testid="lightbox" role="dialog" aria-modal="true" aria-label={shot.fileName}
         tabIndex={-1} ref={view} onClick={onClose}>
      <img src={assetUrl(shot.path)} alt={shot.fileName} />
      <div className="shot-view-row" onClick={(e) => e.stopPropagation()}>
        <span className="muted">{screenshotCaption(shot)}</span>
        {children}
      </div>
    </div>
  );
}

export function ScreenshotsPage() {
  const { instances, toast } = useApp();
  const [filter, setFilter] = useState("all");
  const [large, setLarge] = useState<ScreenshotEntry | null>(null);
  const [doomed, setDoomed] = useState<ScreenshotEntry | null>(null);
  const [deleteError, setDeleteError] = useState<string | null>(null);

  const { data: list, reload, ended } = useLoad(() => commandApi.screenshots(), []);

  const shown = list ? shownScreenshots(list, filter) : [];
  const open = useCallback((s: ScreenshotEntry) => setLarge(s), []);
  const closeConfirm = () => { setDoomed(null); setDeleteError(null); };

  // After a deletion the focus goes to the next tile, else the previous one, else the heading.
  const grid = useRef<ShotGridHandle>(null);
  const heading = useRef<HTMLHeadingElement>(null);
  const keepFocus = useRemovalFocus(shown.map((s) => s.path), (i) => grid.current?.focusTile(i), () => heading.current?.focus());
  // The large view gives the focus back to its tile. The wheel over the view
  // scrolls the page behind it: when that tile is no longer drawn, it is
  // brought back into view with the focus.
  const viewed = useRef<ScreenshotEntry | null>(null);
  const closeLarge = () => { viewed.current = large; setLarge(null); };
  useLayoutEffect(() => {
    const back = viewed.current;
    viewed.current = null;
    if (back && !large && nothingFocused()) grid.current?.focusTile(shown.findIndex((s) => s.path === back.path));
  }, [large]); // eslint-disable-line react-hooks/exhaustive-deps

  // The copy starts within the click: see copyPicture.
  const copy = useAction(async (s: ScreenshotEntry) => {
    await copyPicture(s.path);
    toast("Screenshot copied", "success");
  });
  const remove = useAction(async (s: ScreenshotEntry) => {
    await commandApi.deleteScreenshot(s.path);
    closeConfirm();
    reload();
  }, { onError: (text) => { setDeleteError(text); toast(text, "error"); } });
  const reveal = useAction((s: ScreenshotEntry) => commandApi.revealScreenshot(s.path), { onError: "quiet" });

  return (
    <div className="page" data-testid="screenshots-page">
      <div className="page-head">
        <div><h1 tabIndex={-1} ref={heading}>Screenshots</h1><p>Press F2 in game. Screenshots from every instance show up here.</p></div>
        <div className="page-actions">
          <select className="select w240" aria-label="Filter by instance" value={filter} data-testid="shots-filter" onChange={(e) => setFilter(e.target.value)}>
            <option value="all">All instances</option>
            {instances.map((i) => <option key={i.id} value={i.id}>{i.name}</option>)}
          </select>
        </div>
      </div>
      {list === null ? <div className="center pad" data-testid="shots-loading"><span className={ended ? "spinner still" : "spinner"} /></div>
        : shown.length === 0 ? (
          <div className="card">
            <EmptyState icon={<ImageIcon size={40} className="faint" />} title="No screenshots yet" text="Take one in game with F2." />
          </div>
        ) : (
          <ShotGrid shots={shown} open={open} handle={grid} />
        )}
      {large && (
        <ShotView shot={large} onClose={closeLarge}>
          <button className="btn sm" data-testid="shot-copy" onClick={() => { void copy.run(large); }}><Copy size={14} />Copy</button>
          <button className="btn sm" data-testid="shot-reveal" onClick={() => { void reveal.run(large); }}>
            <FolderOpen size={14} />Show in folder
          </button>
          <button className="btn sm danger" aria-label={`Delete ${large.fileName}`} data-testid="shot-delete" onClick={() => { setDoomed(large); closeLarge(); }}>
            <Trash2 size={14} />Delete
          </button>
        </ShotView>
      )}
      {doomed && (
        <ConfirmDialog title="Delete screenshot?" onCancel={closeConfirm} onConfirm={() => { keepFocus(doomed.path); void remove.run(doomed); }}>
          {doomed.fileName} will be deleted from disk. This cannot be undone.
          {deleteError && <span className="confirm-error c-danger small" role="alert" data-testid="shot-delete-error">{deleteError}</span>}
        </ConfirmDialog>
      )}
    </div>
  );
}
