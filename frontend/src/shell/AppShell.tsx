import { WhatsNewDialog } from "../components/WhatsNewDialog";
import { useApp } from "../state/AppState";
import { NavSidebar } from "./NavSidebar";
import { PageSwitch } from "./PageSwitch";
import { PlayBar } from "./PlayBar";
import { TaskDock } from "./TaskDock";
import { TitleBar } from "./TitleBar";

export function AppShell() {
  const { started } = useApp();
  return (
    <div className="shell" data-testid={started ? "app-shell" : undefined}>
      <TitleBar />
      <NavSidebar />
      <main className="page-area"><PageSwitch /></main>
      <PlayBar />
      <TaskDock />
      <WhatsNewDialog />
    </div>
  );
}
