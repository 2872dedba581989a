import "@fontsource-variable/inter";
import "@fontsource/space-grotesk/500.css";
import "@fontsource/space-grotesk/700.css";
import "./styles/theme.css";
import "./styles/base.css";
import "./styles/shell.css";
import "./styles/components.css";
import "./styles/settings.css";
import "./styles/play.css";
import "./styles/content.css";
import "./styles/personal.css";
import "./styles/updates.css";
import { StrictMode } from "react";
import { flushSync } from "react-dom";
import { createRoot } from "react-dom/client";
import { AppShell } from "./shell/AppShell";
import { UpdateGate } from "./shell/UpdateGate";
import { AppState } from "./state/AppState";
import { installInputRules } from "./state/inputRules";

installInputRules();

// The shell is rendered while the page's script runs, not in a later task,
// so the first paint can follow the script at once.
const root = createRoot(document.getElementById("root")!);
flushSync(() => root.render(
  <StrictMode>
    <UpdateGate>
      <AppState>
        <AppShell />
      </AppState>
    </UpdateGate>
  </StrictMode>,
));
