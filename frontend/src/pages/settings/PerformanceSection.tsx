import { Toggle } from "../../components/Toggle";
import { memoryCeiling } from "../../lib/format";
import { useApp } from "../../state/AppState";
import { Row } from "./Row";
import { useBuffer } from "./useBuffer";

export function PerformanceSection() {
  const { settings, saveSettings, system } = useApp();
  const s = settings!;
  const jvmArgs = useBuffer(settings, "defaultJvmArgs", saveSettings);
  const total = system?.totalMemoryMb ?? 0;
  return (
    <>
      <Row title="Default memory for new instances" desc={`${(s.defaultMemoryMb / 1024).toFixed(1)} GB of ${(total / 1024).toFixed(0)} GB`}>
        <input type="range" className="slider" min={1024} max={memoryCeiling(system?.totalMemoryMb, 0.75)} step={512}
               value={s.defaultMemoryMb} aria-label="Default memory for new instances"
               onChange={(e) => saveSettings({ defaultMemoryMb: Number(e.target.value) })} />
      </Row>
      <Row title="Use the dedicated GPU" desc="Asks Windows to run Minecraft's Java on your high-performance graphics card (laptops often pick the weaker one). Same switch as Windows Settings, Graphics.">
        <Toggle on={s.preferDedicatedGpu} label="Use the dedicated GPU" onChange={(on) => saveSettings({ preferDedicatedGpu: on })} />
      </Row>
      <label className="field">
        <span className="field-label">Default JVM arguments</span>
        <textarea rows={3} placeholder="Used by instances that have no JVM arguments of their own"
                  data-testid="settings-jvm-args" {...jvmArgs} />
      </label>
      <p className="hint">The biggest real FPS gains come from rendering mods. On Fabric or NeoForge instances, use "Performance mods" on the instance page to install Sodium, Lithium, FerriteCore and ImmediatelyFast where compatible. Pebblehorn does not claim FPS numbers it has not measured on your machine.</p>
    </>
  );
}
