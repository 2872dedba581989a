import { useEffect, useId, useRef, useState, type MouseEvent, type ReactNode } from "react";
import { RefreshCw } from "lucide-react";
import { invoke, listen } from "../api/bridge";
import { currentWindow } from "../api/platform";
import type { UpdateCheckReply, UpdateProgress } from "../api/types";
import { BrandLogo } from "../components/BrandLogo";
import { useDialogLayer } from "../components/dialogLayer";
import { MarkdownText } from "../components/MarkdownText";
import { storePendingChangelog } from "../lib/changelog";
import { errorText } from "../lib/format";

export type GatePhase = "ready" | "updating" | "failed" | "skipped";

const MB = 1048576;

/** 0..100, or 0 while the size is unknown. */
export function percentOf(p: UpdateProgress): number {
  if (!p.total) return 0;
  return Math.min(100, (p.downloaded / p.total) * 100);
}

/** "25.0 / 50.0 MB", or "Starting download..." while the size is unknown. */
export function progressText(p: UpdateProgress): string {
  if (p.total == null) return "Starting download...";
  return `${(p.downloaded / MB).toFixed(1)} / ${(p.total / MB).toFixed(1)} MB`;
}

/** Above every dialog: it takes focus and keeps it, and Escape does nothing here. */
const GATE_LEVEL = 1;

function GateLayer({ heading, children }: { heading: string; children: ReactNode }) {
  const card = useRef<HTMLDivElement>(null);
  const headingId = useId();
  useDialogLayer(card, undefined, GATE_LEVEL);
  return (
    <div className="update-gate" data-testid="update-gate" data-drag-region onMouseDown={onDragPress}>
      <div className="update-card" role="dialog" aria-modal="true" aria-labelledby={headingId} tabIndex={-1} ref={card}>
        <BrandLogo size={64} />
        <h2 id={headingId}>{heading}</h2>
        {children}
      </div>
    </div>
  );
}

function onDragPress(e: MouseEvent) {
  if (e.button !== 0 || e.detail > 1) return;
  if ((e.target as Element).closest("button, a, .selectable, .markdown")) return;
  currentWindow.startDragging().catch(() => {});
}

/**
 * Asks once at start whether a newer build exists and installs it at once,
 * covering the window until the launcher restarts. After a failed install the
 * player may try again or go on with this version.
 */
export function UpdateGate({ children }: { children: ReactNode }) {
  const [phase, setPhase] = useState<GatePhase>("ready");
  const [reply, setReply] = useState<UpdateCheckReply | null>(null);
  const [progress, setProgress] = useState<UpdateProgress>({ downloaded: 0, total: null });
  const [error, setError] = useState("");
  const alive = useRef(true);

  const install = () => {
    setPhase("updating");
    setError("");
    setProgress({ downloaded: 0, total: null }); // a new download, whatever the last one reached
    invoke("update_install").catch((e: unknown) => {
      if (!alive.current) return;
      setError(errorText(e));
      setPhase("failed");
    });
  };

  useEffect(() => {
    let active = true; // a late answer after leaving is ignored
    alive.current = true;
    let unlisten: (() => void) | null = null;
    listen<UpdateProgress>("pb:update-progress", (p) => { if (active) setProgress(p); })
      .then((off) => { if (active) unlisten = off; else off(); });
    invoke<UpdateCheckReply>("update_check").then((r) => {
      if (!active || !r) return;
      setReply(r);
      if (r.available) {
        storePendingChangelog(r.version ?? "", r.notes ?? "");
        install();
      }
    }, () => { /* an unreachable server blocks nothing */ });
    return () => {
      active = false;
      alive.current = false;
      unlisten?.();
    };
  }, []);

  return (
    <>
      {children}
      {(phase === "updating" || phase === "failed") && (
        <GateLayer heading={phase === "updating" ? "Updating Pebblehorn" : "Update needed"}>
          {phase === "updating" ? (
            <>
              <p className="muted" data-testid="update-versions">
                {reply?.current} → <b className="accent-text">{reply?.version}</b>. Pebblehorn restarts by itself when it is done.
              </p>
              <div className={progress.total == null ? "bar update-bar indeterminate" : "bar update-bar"}>
                <div className="bar-fill" data-testid="update-bar" style={progress.total == null ? undefined : { width: `${percentOf(progress)}%` }} />
              </div>
              <div className="update-size" data-testid="update-size">{progressText(progress)}</div>
              {reply?.notes ? <div className="update-notes"><MarkdownText text={reply.notes} /></div> : null}
            </>
          ) : (
            <>
              <p className="muted">This version of Pebblehorn is out of date and must be updated before you can play.</p>
              <p className="update-error selectable" data-testid="update-error">{error}</p>
              <div className="update-actions">
                <button className="btn primary" data-testid="update-retry" onClick={install}>
                  <RefreshCw size={15} /> Try again
                </button>
                <button className="btn ghost" data-testid="update-skip" onClick={() => setPhase("skipped")}>
                  Continue without updating
                </button>
              </div>
            </>
          )}
        </GateLayer>
      )}
    </>
  );
}
