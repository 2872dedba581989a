// A stand-in for the object the launcher injects into the page.
import type { RawBridge } from "../src/api/bridge";

export type Reply = unknown | ((args: Record<string, unknown>) => unknown);

export interface FakeBridge {
  calls: { cmd: string; args: Record<string, unknown> }[];
  replies: Record<string, Reply>;
  emit(event: string, payload: unknown): void;
  callsOf(cmd: string): Record<string, unknown>[];
}

/** A reply that makes the command fail with the given error value. */
export class Fail {
  constructor(public error: unknown) {}
}

export const DEFAULT_SETTINGS = {
  accent: "#e8a33d", theme: "dark", background: null, backgroundDim: 55, defaultMemoryMb: 4096,
  defaultJvmArgs: "", microsoftClientId: "", backendUrl: "", concurrentDownloads: 16, onLaunch: "minimize",
  showSnapshots: false, lastInstance: null, reduceMotion: false, preferDedicatedGpu: true, updateUrl: "",
};

export const SYSTEM = { os: "linux", arch: "x86_64", totalMemoryMb: 16384, cpus: 8, dataDir: "/home/p/.pebblehorn", version: "1.0.1" };

export function startupReplies(): Record<string, Reply> {
  return {
    get_settings: { ...DEFAULT_SETTINGS },
    system_info: SYSTEM,
    list_accounts: { accounts: [], active: null },
    list_instances: [],
    running_instances: [],
    background_path: null,
    save_settings: (args: Record<string, unknown>) => args.s,
  };
}

export function installFakeBridge(replies: Record<string, Reply> = {}): FakeBridge {
  const listeners = new Map<string, Set<(p: unknown) => void>>();
  const fake: FakeBridge = {
    calls: [],
    replies,
    emit(event, payload) {
      listeners.get(event)?.forEach((h) => h(payload));
    },
    callsOf(cmd) {
      return fake.calls.filter((c) => c.cmd === cmd).map((c) => c.args);
    },
  };
  const bridge: RawBridge = {
    invoke(cmd, args) {
      fake.calls.push({ cmd, args });
      if (!(cmd in fake.replies)) return Promise.reject(`${cmd} is not available yet`);
      const r = fake.replies[cmd];
      const value = typeof r === "function" ? (r as (a: Record<string, unknown>) => unknown)(args) : r;
      if (value instanceof Promise) return value.then((v) => structuredClone(v)); // a reply the test holds back
      return value instanceof Fail ? Promise.reject(value.error) : Promise.resolve(structuredClone(value));
    },
    listen(event, handler) {
      if (!listeners.has(event)) listeners.set(event, new Set());
      listeners.get(event)!.add(handler);
      return () => listeners.get(event)!.delete(handler);
    },
  };
  window.__PEBBLEHORN__ = bridge;
  return fake;
}
