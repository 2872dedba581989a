import { useState, type ComponentType } from "react";
import { Coffee, Gauge, Palette, Rocket, UserRound, type LucideIcon } from "lucide-react";
import { useApp } from "../state/AppState";
import { AccountsSection } from "./settings/AccountsSection";
import { AppearanceSection } from "./settings/AppearanceSection";
import { JavaSection } from "./settings/JavaSection";
import { LauncherSection } from "./settings/LauncherSection";
import { PerformanceSection } from "./settings/PerformanceSection";

type SectionId = "appearance" | "launcher" | "java" | "performance" | "accounts";

const SECTIONS: { id: SectionId; label: string; icon: LucideIcon; body: ComponentType }[] = [
  { id: "appearance", label: "Appearance", icon: Palette, body: AppearanceSection },
  { id: "launcher", label: "Launcher", icon: Rocket, body: LauncherSection },
  { id: "java", label: "Java", icon: Coffee, body: JavaSection },
  { id: "performance", label: "Performance", icon: Gauge, body: PerformanceSection },
  { id: "accounts", label: "Accounts & online", icon: UserRound, body: AccountsSection },
];

export function SettingsPage() {
  const { settings } = useApp();
  const [open, setOpen] = useState<SectionId>("appearance");
  if (!settings) return null;
  const Body = SECTIONS.find((s) => s.id === open)!.body;
  return (
    <div className="page" data-testid="settings-page">
      <div className="page-head">
        <div><h1>Settings</h1><p>Changes save automatically.</p></div>
      </div>
      <div className="settings">
        <div className="settings-nav">
          {SECTIONS.map(({ id, label, icon: Icon }) => (
            <button key={id} className={id === open ? "settings-tab active" : "settings-tab"}
                    data-testid={`settings-section-${id}`} aria-current={id === open ? "true" : undefined}
                    onClick={() => setOpen(id)}>
              <Icon size={16} />{label}
            </button>
          ))}
        </div>
        <div className="card padded settings-body"><Body /></div>
      </div>
    </div>
  );
}
