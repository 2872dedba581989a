import { Suspense } from "react";
import { PAGES, hasPage } from "../pages";
import { useApp } from "../state/AppState";

export function PageSwitch() {
  const { page } = useApp();
  if (!hasPage(page)) return null;
  const Screen = PAGES[page as keyof typeof PAGES]!;
  // The page area stays empty for the moment a page's script takes to load.
  return <Suspense fallback={null}><Screen key={page} /></Suspense>;
}
