import { cleanup } from "@testing-library/react";
import { afterEach, vi } from "vitest";
import { endActs } from "./act";

// Every test starts in a clean document, also after one that ran out of time
// while its work was under way (see endActs). Command mocks, spies and stubbed
// globals are reset by the configuration (vite.config.ts).
afterEach(() => {
  endActs();
  cleanup();
  vi.useRealTimers();
  document.body.replaceChildren();
  delete window.__PEBBLEHORN__;
  document.documentElement.removeAttribute("data-theme");
  document.documentElement.removeAttribute("data-motion");
  document.documentElement.style.removeProperty("--accent");
});
