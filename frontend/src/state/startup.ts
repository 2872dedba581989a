// The start-up batch: six reads at once. Every part that answered is used;
// each failure is reported as its error text.
import { assetUrl } from "../api/bridge";
import { commandApi } from "../api/commands";
import { errorText } from "../lib/format";
import type { StartupParts } from "./reducer";

type Api = Pick<typeof commandApi,
  "getSettings" | "systemInfo" | "accounts" | "listInstances" | "running" | "backgroundPath">;

export interface StartupResult {
  parts: StartupParts;
  errors: string[];
}

export async function loadStartup(api: Api = commandApi, toUrl: (path: string) => string = assetUrl): Promise<StartupResult> {
  const [settings, system, accounts, instances, running, background] = await Promise.allSettled([
    api.getSettings(), api.systemInfo(), api.accounts(), api.listInstances(), api.running(), api.backgroundPath(),
  ]);
  const parts: StartupParts = {};
  const errors: string[] = [];
  const take = <T,>(r: PromiseSettledResult<T>, put: (v: T) => void) => {
    if (r.status === "fulfilled") put(r.value);
    else if (!errors.includes(errorText(r.reason))) errors.push(errorText(r.reason));
  };
  take(settings, (v) => (parts.settings = v));
  take(system, (v) => (parts.system = v));
  take(accounts, (v) => (parts.accounts = v));
  take(instances, (v) => (parts.instances = v));
  take(running, (v) => (parts.running = v));
  take(background, (v) => (parts.bgUrl = v ? toUrl(v) : null));
  return { parts, errors };
}
