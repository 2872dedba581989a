import { commandApi } from "../../api/commands";
import { Toggle } from "../../components/Toggle";
import { useApp } from "../../state/AppState";
import { useAction } from "../../state/useCommand";
import { Row } from "./Row";

export function LauncherSection() {
  const { settings, saveSettings, system } = useApp();
  const s = settings!;
  const openData = useAction(() => commandApi.openFolder("data"), { onError: "quiet" });
  return (
    <>
      <Row title="When the game starts" desc="What the launcher window does while you play.">
        <select className="select w200" value={s.onLaunch} aria-label="When the game starts" data-testid="settings-on-launch"
                onChange={(e) => saveSettings({ onLaunch: e.target.value })}>
          <option value="minimize">Minimize</option>
          <option value="close">Hide until the game closes</option>
          <option value="keep">Stay open</option>
        </select>
      </Row>
      <Row title="Show snapshots" desc="Include snapshot versions when creating instances.">
        <Toggle on={s.showSnapshots} label="Show snapshots" testId="settings-show-snapshots"
                onChange={(on) => saveSettings({ showSnapshots: on })} />
      </Row>
      <Row title="Parallel downloads" desc={`${s.concurrentDownloads} at once. Lower it on slow or shared connections.`}>
        <input type="range" className="slider" min={1} max={32} value={s.concurrentDownloads} aria-label="Parallel downloads"
               onChange={(e) => saveSettings({ concurrentDownloads: Number(e.target.value) })} />
      </Row>
      <Row title="Data folder" desc={<span className="mono selectable">{system?.dataDir ?? ""}</span>}>
        <button className="btn" onClick={() => { void openData.run(); }}>Open</button>
      </Row>
    </>
  );
}
