import { hasPage } from "../pages";
import { useApp } from "../state/AppState";
import { NAV_MENU, NAV_YOU, type NavEntry } from "./nav";

function Entry({ entry }: { entry: NavEntry }) {
  const { page, go, running } = useApp();
  const Icon = entry.icon;
  const active = page === entry.page;
  return (
    <button className={active ? "nav-item active" : "nav-item"} data-testid={`nav-${entry.page}`}
            aria-current={active ? "page" : undefined} onClick={() => go(entry.page)}>
      <Icon size={18} />
      <span>{entry.label}</span>
      {entry.page === "instances" && running.length > 0 && (
        <span className="nav-dot" title="Minecraft is running" />
      )}
    </button>
  );
}

function Group({ label, entries }: { label: string; entries: NavEntry[] }) {
  const shown = entries.filter((e) => hasPage(e.page));
  if (shown.length === 0) return null;
  return (
    <>
      <div className="nav-label">{label}</div>
      {shown.map((e) => <Entry key={e.page} entry={e} />)}
    </>
  );
}

export function NavSidebar() {
  return (
    <nav className="nav">
      <Group label="Menu" entries={NAV_MENU} />
      <div className="nav-spacer" />
      <Group label="You" entries={NAV_YOU} />
    </nav>
  );
}
