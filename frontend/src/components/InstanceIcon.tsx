import type { Instance } from "../api/types";

export function InstanceIcon({ inst, large }: { inst: Pick<Instance, "icon" | "name">; large?: boolean }) {
  const cls = large ? "inst-icon large" : "inst-icon";
  if (typeof inst.icon === "string" && inst.icon.startsWith("https://")) {
    return <img className={cls} src={inst.icon} alt="" />;
  }
  return <div className={cls}>{Array.from(inst.name ?? "")[0]?.toUpperCase() ?? ""}</div>;
}
