// The one way into the native side: the object the launcher injects into
// the page before any script runs.

export type Unlisten = () => void;

export interface RawBridge {
  invoke(cmd: string, args: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): Unlisten | Promise<Unlisten>;
  assetUrl?(path: string): string;
}

declare global {
  interface Window {
    __PEBBLEHORN__?: RawBridge;
  }
}

export const NO_BRIDGE = "The Pebblehorn bridge is not available in this page";

function raw(): RawBridge | undefined {
  return typeof window === "undefined" ? undefined : window.__PEBBLEHORN__;
}

/** Calls a native command; rejects with the error value unchanged. */
export function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  const bridge = raw();
  if (!bridge) return Promise.reject(NO_BRIDGE);
  try {
    return Promise.resolve(bridge.invoke(cmd, args)) as Promise<T>;
  } catch (e) {
    return Promise.reject(e);
  }
}

/** Subscribes to a native event; the handler receives only the payload. */
export async function listen<T = unknown>(event: string, handler: (payload: T) => void): Promise<Unlisten> {
  const bridge = raw();
  if (!bridge) return () => {};
  const unlisten = await bridge.listen(event, (payload) => handler(payload as T));
  return typeof unlisten === "function" ? unlisten : () => {};
}

/** The launcher's asset origin for local files. */
export const ASSET_ORIGIN = "pb-asset://localhost";

/** URL under which the page may load a local file inside the asset scope. */
export function assetUrl(path: string): string {
  const bridge = raw();
  if (bridge?.assetUrl) return bridge.assetUrl(path);
  return `${ASSET_ORIGIN}/${encodeURIComponent(path)}`;
}
