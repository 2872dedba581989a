import type { MouseEvent } from "react";
import { Minus, Square, X } from "lucide-react";
import { currentWindow } from "../api/platform";
import { BrandLogo } from "../components/BrandLogo";
import { displayVersion } from "../lib/format";
import { useApp } from "../state/AppState";

const quiet = (p: Promise<unknown>) => { p.catch(() => {}); };

function onDragPress(e: MouseEvent) {
  if (e.button !== 0 || e.detail > 1) return;
  if ((e.target as Element).closest("button, input, a")) return;
  quiet(currentWindow.startDragging());
}

function onDragDouble(e: MouseEvent) {
  if ((e.target as Element).closest("button, input, a")) return;
  quiet(currentWindow.toggleMaximize());
}

export function TitleBar() {
  const { system } = useApp();
  return (
    <header className="titlebar" data-testid="titlebar-drag" data-drag-region data-over-dialogs onMouseDown={onDragPress} onDoubleClick={onDragDouble}>
      <div className="brand" data-drag-region>
        <BrandLogo size={20} />
        <span className="brand-name">PEBBLE<b>HORN</b></span>
        <span className="brand-version" data-testid="app-version">v{displayVersion(system?.version ?? "1.0.0")}</span>
      </div>
      <div className="titlebar-fill" data-drag-region />
      <button className="win-btn" aria-label="Minimize" data-testid="window-minimize" onClick={() => quiet(currentWindow.minimize())}><Minus size={16} /></button>
      <button className="win-btn" aria-label="Maximize" data-testid="window-maximize" onClick={() => quiet(currentWindow.toggleMaximize())}><Square size={13} /></button>
      <button className="win-btn close" aria-label="Close" data-testid="window-close" onClick={() => quiet(currentWindow.close())}><X size={16} /></button>
    </header>
  );
}
