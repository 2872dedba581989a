import { ContentBrowser } from "./ContentBrowser";

export function ModsPage() {
  return <ContentBrowser />;
}
