import { useLayoutEffect, useRef } from "react";
import { AlertCircle, CheckCircle2, Info, X } from "lucide-react";
import type { ProgressEvent } from "../api/types";
import { useApp } from "../state/AppState";
import type { Toast } from "../state/reducer";

/** Launch progress belongs to the play bar unless it failed. */
export function dockTasks(progress: ProgressEvent[]): ProgressEvent[] {
  return progress.filter((p) => !p.id.startsWith("launch-") || !!p.error);
}

export function taskStatus(p: ProgressEvent): string {
  if (p.error) return "Failed";
  if (p.finished) return "Done";
  return p.total > 0 ? `${p.stage} - ${p.done}/${p.total}` : p.stage;
}

function TaskCard({ task }: { task: ProgressEvent }) {
  const { dismissProgress } = useApp();
  const ended = task.finished || !!task.error;
  const pct = task.total > 0 ? Math.min(100, (task.done / task.total) * 100) : 0;
  return (
    <div className="dock-card" data-testid="task">
      <div className="dock-row">
        {task.error ? <AlertCircle size={18} className="c-danger" />
          : task.finished ? <CheckCircle2 size={18} className="c-ok" /> : <span className="spinner" />}
        <div className="dock-main">
          <div className="dock-title">{task.title}</div>
          <div className="dock-status">{taskStatus(task)}</div>
        </div>
        {ended && <button className="btn ghost icon sm" aria-label="Dismiss" onClick={() => dismissProgress(task.id)}><X size={14} /></button>}
      </div>
      {task.error && <div className="dock-error selectable">{task.error}</div>}
      {!ended && (task.total > 0
        ? <div className="bar"><div className="bar-fill" style={{ width: `${pct}%` }} /></div>
        : <div className="bar indeterminate"><div className="bar-fill" /></div>)}
    </div>
  );
}

function ToastCard({ toast }: { toast: Toast }) {
  const icon = toast.kind === "error" ? <AlertCircle size={18} className="c-danger" />
    : toast.kind === "success" ? <CheckCircle2 size={18} className="c-ok" /> : <Info size={18} />;
  return (
    <div className={`dock-card toast ${toast.kind}`} data-testid={toast.kind === "error" ? "toast-error" : "toast"}>
      <div className="dock-row">{icon}<div className="dock-text selectable">{toast.text}</div></div>
    </div>
  );
}

/**
 * The dock floats over the lower right of the page area. The room it takes is
 * kept in the root's `--dock-room`, so every page (and every dialog) leaves
 * space below its last row to scroll it clear of the cards.
 */
/** The dock's distance from the window's bottom edge (shell.css). */
const DOCK_BOTTOM = 92;

function useDockRoom() {
  const dock = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    const el = dock.current;
    const root = document.documentElement;
    if (!el) return;
    // From the window's bottom edge to 12 px above the top card; unset (0) while the dock is empty.
    const update = () => {
      const height = Math.ceil(el.getBoundingClientRect().height);
      if (height > 0) root.style.setProperty("--dock-room", `${height + DOCK_BOTTOM + 12}px`);
      else root.style.removeProperty("--dock-room");
    };
    if (typeof ResizeObserver === "undefined") {
      update();
      return () => root.style.removeProperty("--dock-room");
    }
    // The observer reports the first size too, after the layout that comes
    // anyway before the next paint: measuring here would force one more.
    const watch = new ResizeObserver(update);
    watch.observe(el);
    return () => { watch.disconnect(); root.style.removeProperty("--dock-room"); };
  }, []);
  return dock;
}

export function TaskDock() {
  const { progress, toasts } = useApp();
  const dock = useDockRoom();
  return (
    <div className="dock" aria-live="polite" ref={dock} data-over-dialogs>
      {dockTasks(progress).map((t) => <TaskCard key={t.id} task={t} />)}
      {toasts.map((t) => <ToastCard key={t.id} toast={t} />)}
    </div>
  );
}
