import { Monitor } from "lucide-react";
import { commandApi } from "../../api/commands";
import { openDialog } from "../../api/platform";
import { Toggle } from "../../components/Toggle";
import { useApp } from "../../state/AppState";
import { useAction } from "../../state/useCommand";
import { Row } from "./Row";

/** The offered accents, each with the name a screen reader says for its swatch. */
export const ACCENTS: { colour: string; name: string }[] = [
  { colour: "#e8a33d", name: "Amber" }, { colour: "#ef6b4a", name: "Coral" }, { colour: "#e5484d", name: "Red" },
  { colour: "#d6409f", name: "Pink" }, { colour: "#8e4ec6", name: "Purple" }, { colour: "#5b6cff", name: "Indigo" },
  { colour: "#3e9bff", name: "Blue" }, { colour: "#12a594", name: "Teal" }, { colour: "#46a758", name: "Green" },
  { colour: "#a2a2a2", name: "Grey" },
];
export const IMAGE_FILTER = { name: "Images", extensions: ["png", "jpg", "jpeg", "webp", "gif"] };

function useBackground() {
  const { saveSettings, refreshBackground } = useApp();
  const choose = useAction(async () => {
    const picked = await openDialog({ multiple: false, filters: [IMAGE_FILTER] });
    if (typeof picked !== "string") return;
    const stored = await commandApi.setBackground(picked);
    await saveSettings({ background: stored.background });
    await refreshBackground();
  });
  // The page leaves a failed reset unreported.
  const reset = useAction(async () => {
    await commandApi.setBackground(null);
    await saveSettings({ background: null });
    await refreshBackground();
  }, { onError: "quiet" });
  return { choose: () => { void choose.run(); }, reset: () => { void reset.run(); } };
}

function AccentRow() {
  const { settings, saveSettings } = useApp();
  const accent = settings!.accent;
  return (
    <Row title="Accent colour" desc="Used for buttons, highlights and the logo.">
      <div className="swatches" role="group" aria-label="Accent colour">
        {ACCENTS.map(({ colour, name }) => {
          const chosen = colour === accent.toLowerCase();
          return (
            <button key={colour} className={chosen ? "swatch chosen" : "swatch"} aria-label={name} aria-pressed={chosen}
                    style={{ background: colour }} onClick={() => saveSettings({ accent: colour })} />
          );
        })}
        <input type="color" aria-label="Custom colour" data-testid="settings-accent-custom"
               value={/^#[0-9a-fA-F]{6}$/.test(accent) ? accent : "#e8a33d"}
               onChange={(e) => saveSettings({ accent: e.target.value })} />
      </div>
    </Row>
  );
}

function ThemeRow() {
  const { settings, saveSettings } = useApp();
  const theme = settings!.theme === "light" ? "light" : "dark";
  return (
    <Row title="Theme" desc="Dark is easiest on the eyes at night.">
      <div className="tabs" role="tablist">
        {(["dark", "light"] as const).map((t) => (
          <button key={t} role="tab" aria-selected={theme === t} className={theme === t ? "tab active" : "tab"}
                  data-testid={`settings-theme-${t}`} onClick={() => saveSettings({ theme: t })}>
            {t === "dark" ? "Dark" : "Light"}
          </button>
        ))}
      </div>
    </Row>
  );
}

export function AppearanceSection() {
  const { settings, saveSettings } = useApp();
  const { choose, reset } = useBackground();
  const s = settings!;
  return (
    <>
      <AccentRow />
      <ThemeRow />
      <Row title="Home background" desc={s.background ? "Custom image" : "Built-in Pebblehorn background"}>
        <button className="btn" data-testid="settings-background-choose" onClick={choose}><Monitor size={16} />Choose image</button>
        {s.background && <button className="btn ghost" onClick={reset}>Reset</button>}
      </Row>
      {s.background && (
        <Row title="Background dim" desc={`${s.backgroundDim}%`}>
          <input type="range" className="slider" min={0} max={95} value={s.backgroundDim}
                 aria-label="Background dim" onChange={(e) => saveSettings({ backgroundDim: Number(e.target.value) })} />
        </Row>
      )}
      <Row title="Reduce motion" desc="Turns off page and hover animations.">
        <Toggle on={s.reduceMotion} label="Reduce motion" testId="settings-reduce-motion"
                onChange={(on) => saveSettings({ reduceMotion: on })} />
      </Row>
    </>
  );
}
