import { lazy, type ComponentType } from "react";
import type { PageKey } from "../state/reducer";

type Loader = () => Promise<{ default: ComponentType }>;

// Each page is its own script, loaded when it is first shown: the first paint
// needs only the shell, and pages never opened cost nothing.
const LOADERS: Partial<Record<PageKey, Loader>> = {
  home: () => import("./HomePage").then((m) => ({ default: m.HomePage })),
  instances: () => import("./InstancesPage").then((m) => ({ default: m.InstancesPage })),
  mods: () => import("./content/ModsPage").then((m) => ({ default: m.ModsPage })),
  modpacks: () => import("./ModpacksPage").then((m) => ({ default: m.ModpacksPage })),
  cosmetics: () => import("./CosmeticsPage").then((m) => ({ default: m.CosmeticsPage })),
  screenshots: () => import("./ScreenshotsPage").then((m) => ({ default: m.ScreenshotsPage })),
  accounts: () => import("./AccountsPage").then((m) => ({ default: m.AccountsPage })),
  settings: () => import("./SettingsPage").then((m) => ({ default: m.SettingsPage })),
  support: () => import("./SupportPage").then((m) => ({ default: m.SupportPage })),
  about: () => import("./AboutPage").then((m) => ({ default: m.AboutPage })),
};

/** Page key to screen. Navigation shows only the pages listed here. */
export const PAGES: Partial<Record<PageKey, ComponentType>> = Object.fromEntries(
  Object.entries(LOADERS).map(([key, load]) => [key, lazy(load)]),
);

export function hasPage(key: string): boolean {
  return Object.prototype.hasOwnProperty.call(PAGES, key);
}

/** Resolves once every page's script has loaded. */
export function loadPages(): Promise<unknown> {
  return Promise.all(Object.values(LOADERS).map((load) => load()));
}
