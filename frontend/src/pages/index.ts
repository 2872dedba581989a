import type { ComponentType } from "react";
import type { PageKey } from "../state/reducer";
import { AboutPage } from "./AboutPage";
import { AccountsPage } from "./AccountsPage";
import { CosmeticsPage } from "./CosmeticsPage";
import { HomePage } from "./HomePage";
import { InstancesPage } from "./InstancesPage";
import { ModpacksPage } from "./ModpacksPage";
import { ModsPage } from "./content/ModsPage";
import { ScreenshotsPage } from "./ScreenshotsPage";
import { SettingsPage } from "./SettingsPage";
import { SupportPage } from "./SupportPage";

/** Page key to screen. Navigation shows only the pages listed here. */
export const PAGES: Partial<Record<PageKey, ComponentType>> = {
  home: HomePage,
  instances: InstancesPage,
  mods: ModsPage,
  modpacks: ModpacksPage,
  cosmetics: CosmeticsPage,
  screenshots: ScreenshotsPage,
  accounts: AccountsPage,
  settings: SettingsPage,
  support: SupportPage,
  about: AboutPage,
};

export function hasPage(key: string): boolean {
  return Object.prototype.hasOwnProperty.call(PAGES, key);
}
