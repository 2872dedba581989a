import { PAGES, hasPage } from "../pages";
import { useApp } from "../state/AppState";

export function PageSwitch() {
  const { page } = useApp();
  if (!hasPage(page)) return null;
  const Screen = PAGES[page as keyof typeof PAGES]!;
  return <Screen key={page} />;
}
