import { Boxes, House, Image, Info, Layers, LifeBuoy, Package, Settings, Shirt, User, type LucideIcon } from "lucide-react";
import type { PageKey } from "../state/reducer";

export interface NavEntry { label: string; page: PageKey; icon: LucideIcon }

export const NAV_MENU: NavEntry[] = [
  { label: "Home", page: "home", icon: House },
  { label: "Instances", page: "instances", icon: Boxes },
  { label: "Mods", page: "mods", icon: Package },
  { label: "Modpacks", page: "modpacks", icon: Layers },
  { label: "Cosmetics", page: "cosmetics", icon: Shirt },
  { label: "Screenshots", page: "screenshots", icon: Image },
];

export const NAV_YOU: NavEntry[] = [
  { label: "Accounts", page: "accounts", icon: User },
  { label: "Settings", page: "settings", icon: Settings },
  { label: "Support", page: "support", icon: LifeBuoy },
  { label: "About", page: "about", icon: Info },
];
