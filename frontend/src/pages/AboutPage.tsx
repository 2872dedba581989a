import { useState } from "react";
import { FolderOpen } from "lucide-react";
import { commandApi } from "../api/commands";
import { openUrl } from "../api/platform";
import { BrandLogo } from "../components/BrandLogo";
import { WhatsNewDialog } from "../components/WhatsNewDialog";
import { MODRINTH_SITE } from "../lib/catalogue";
import { displayVersion } from "../lib/format";
import { useApp } from "../state/AppState";
import { useAction } from "../state/useCommand";

/** The Modrinth site's home page, behind the credits link. */
export const MODRINTH_HOME = `${MODRINTH_SITE}/`;

export const FEATURES = [
  "Vanilla, Fabric, Quilt, Forge and NeoForge instances",
  "Official Mojang Java runtimes, downloaded on demand",
  "Microsoft sign-in (device code) and offline profiles",
  "Modrinth mods, resource packs, shaders, datapacks and modpacks",
  "Dependency resolution, incompatibility checks, update checks",
  ".mrpack import and export, SHA-1 / SHA-512 verified downloads",
  "Live game log, memory and CPU monitor, screenshots gallery",
];

export function AboutPage() {
  const { system, go } = useApp();
  const [whatsNew, setWhatsNew] = useState(false);
  const version = system ? displayVersion(system.version) : "";
  const openData = useAction(() => commandApi.openFolder("data"), { onError: "quiet" });

  return (
    <div className="page" data-testid="about-page">
      <section className="about-hero">
        <BrandLogo size={84} />
        <div className="about-hero-text">
          <h1>Pebblehorn</h1>
          <p className="muted" data-testid="about-version">Version {version} - {system?.os ?? ""} {system?.arch ?? ""}</p>
          <div className="about-hero-row">
            <span className="chip accent">Pebblehorn</span>
            <button className="btn sm" data-testid="about-whatsnew" onClick={() => setWhatsNew(true)}>What's new</button>
          </div>
        </div>
      </section>
      {whatsNew && <WhatsNewDialog forceOpen onForceClose={() => setWhatsNew(false)} />}
      <div className="about-cards">
        <div className="card padded">
          <h3>What's in this version</h3>
          <ul className="about-features muted" data-testid="about-features">
            {FEATURES.map((f) => <li key={f}>{f}</li>)}
          </ul>
        </div>
        <div className="card padded about-credits">
          <h3>Credits</h3>
          <p className="muted">
            Mod data and downloads by{" "}
            <a href={MODRINTH_HOME} data-testid="about-modrinth"
               onClick={(e) => { e.preventDefault(); openUrl(MODRINTH_HOME).catch(() => {}); }}>Modrinth</a>.
          </p>
          <p className="muted">Loaders by the Fabric, Quilt, Forge and NeoForged projects.</p>
          <p className="muted">Minecraft is a trademark of Mojang AB. Pebblehorn is not affiliated with or endorsed by Mojang or Microsoft.</p>
          <h3 className="about-support">Support</h3>
          <p className="muted">Logs and data live in <code className="mono selectable" data-testid="about-data-dir">{system?.dataDir ?? ""}</code>.</p>
          <div className="about-actions">
            <button className="btn primary sm" data-testid="about-support" onClick={() => go("support")}>Report a bug / Support</button>
            <button className="btn sm" data-testid="about-open-data" onClick={() => { void openData.run(); }}>
              <FolderOpen size={14} />Open data folder
            </button>
          </div>
        </div>
      </div>
    </div>
  );
}
