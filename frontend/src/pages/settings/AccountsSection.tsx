import { useApp } from "../../state/AppState";
import { useBuffer } from "./useBuffer";

export function AccountsSection() {
  const { settings, saveSettings } = useApp();
  const clientId = useBuffer(settings, "microsoftClientId", saveSettings);
  const backend = useBuffer(settings, "backendUrl", saveSettings);
  return (
    <>
      <label className="field">
        <span className="field-label">Advanced: your own Azure app (client) ID</span>
        <input className="input mono" placeholder="00000000-0000-0000-0000-000000000000"
               data-testid="settings-client-id" {...clientId} />
        <span className="hint">Leave empty to use the normal Microsoft sign-in window. Only fill this if you registered your own Azure app with Minecraft API access.</span>
      </label>
      <label className="field">
        <span className="field-label">Pebblehorn backend URL</span>
        <input className="input mono" placeholder="Official Pebblehorn server (leave empty)"
               data-testid="settings-backend-url" {...backend} />
        <span className="hint">Announcements, and later cosmetics sync. HTTPS required, except localhost during development.</span>
      </label>
    </>
  );
}
