import type { ComponentType } from "react";
import type { PageKey } from "../state/reducer";
import { AccountsPage } from "./AccountsPage";
import { HomePage } from "./HomePage";
import { InstancesPage } from "./InstancesPage";
import { ModpacksPage } from "./ModpacksPage";
import { ModsPage } from "./content/ModsPage";
import { ScreenshotsPage } from "./ScreenshotsPage";
import { SettingsPage } from "./SettingsPage";

/** Page key to screen. Navigation shows only the pages listed here. */
export const PAGES: Partial<Record<PageKey, ComponentType>> = {
  home: HomePage,
  instances: InstancesPage,
  mods: ModsPage,
  modpacks: ModpacksPage,
  screenshots: ScreenshotsPage,
  accounts: AccountsPage,
  settings: SettingsPage,
};

export function hasPage(key: string): boolean {
  return Object.prototype.hasOwnProperty.call(PAGES, key);
}
