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

export function TaskDock() {
  const { progress, toasts } = useApp();
  return (
    <div className="dock" aria-live="polite">
      {dockTasks(progress).map((t) => <TaskCard key={t.id} task={t} />)}
      {toasts.map((t) => <ToastCard key={t.id} toast={t} />)}
    </div>
  );
}
