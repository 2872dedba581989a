// Window, dialog and opener operations of the desktop host. They travel over
// the same bridge as the program's commands, under the host's own names.
import { invoke } from "./bridge";
import type { DialogFilter } from "./types";

export const HOST_OPS = {
  minimize: "window:minimize",
  toggleMaximize: "window:toggle_maximize",
  close: "window:close",
  hide: "window:hide",
  show: "window:show",
  startDragging: "window:start_dragging",
  openDialog: "dialog:open",
  saveDialog: "dialog:save",
  openUrl: "opener:open_url",
} as const;

export interface OpenDialogOptions {
  directory?: boolean;
  multiple?: boolean;
  title?: string;
  filters?: DialogFilter[];
}

export interface SaveDialogOptions {
  defaultPath?: string;
  filters?: DialogFilter[];
}

/** The main window: the three operations the shell uses, and dragging. */
export const currentWindow = {
  minimize: () => invoke<null>(HOST_OPS.minimize),
  toggleMaximize: () => invoke<null>(HOST_OPS.toggleMaximize),
  close: () => invoke<null>(HOST_OPS.close),
  startDragging: () => invoke<null>(HOST_OPS.startDragging),
};

/** null when cancelled, one path, or a list of paths. */
export function openDialog(options: OpenDialogOptions): Promise<string | string[] | null> {
  return invoke(HOST_OPS.openDialog, { ...options });
}

/** null when cancelled, else the chosen path. */
export function saveDialog(options: SaveDialogOptions): Promise<string | null> {
  return invoke(HOST_OPS.saveDialog, { ...options });
}

/** The parsed address when it is a web link (http or https), else null. */
export function webLink(url: string): URL | null {
  let parsed: URL;
  try {
    parsed = new URL(url);
  } catch {
    return null;
  }
  if (parsed.protocol !== "https:" && parsed.protocol !== "http:") return null;
  if (!parsed.hostname) return null;
  return parsed;
}

/** Opens a web address in the default browser; anything else is refused. */
export function openUrl(url: string): Promise<null> {
  const link = webLink(url);
  if (!link) return Promise.reject(`Only web links can be opened: ${url}`);
  return invoke<null>(HOST_OPS.openUrl, { url: link.href });
}
