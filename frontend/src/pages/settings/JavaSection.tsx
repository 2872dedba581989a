import { useState } from "react";
import { commandApi } from "../../api/commands";
import type { JavaInstall } from "../../api/types";
import { useAction } from "../../state/useCommand";

function JavaList({ found }: { found: JavaInstall[] }) {
  if (found.length === 0) return <div className="card list"><div className="list-row muted">No Java installations found.</div></div>;
  return (
    <div className="card list">
      {found.map((j) => (
        <div className="list-row java-row" key={j.path}>
          <span className="chip accent">Java {j.major}</span>
          <div className="java-text">
            <div className="mono ellipsis selectable">{j.path}</div>
            <div className="small faint">{j.version} - {j.source}</div>
          </div>
        </div>
      ))}
    </div>
  );
}

export function JavaSection() {
  const [found, setFound] = useState<JavaInstall[] | null>(null);
  const scan = useAction(async () => { setFound(await commandApi.detectJava()); }, { onError: "quiet" });
  return (
    <>
      <p className="muted">By default every instance uses Mojang's official Java runtime for its Minecraft version, downloaded and verified automatically. You can override it per instance.</p>
      <button className="btn" onClick={() => { void scan.run(); }}>Scan for installed Java</button>
      {found && <JavaList found={found} />}
      <p className="hint">Minecraft 1.20.5+ needs Java 21, 1.18-1.20.4 needs Java 17, 1.17 needs Java 16, older versions need Java 8.</p>
    </>
  );
}
