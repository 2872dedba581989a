import type { Instance } from "../api/types";

export function InstanceIcon({ inst, large }: { inst: Pick<Instance, "icon" | "name">; large?: boolean }) {
  const cls = large ? "inst-icon large" : "inst-icon";
  if (typeof inst.icon === "string" && inst.icon.startsWith("https://")) {
    return <img className={cls} src={inst.icon} alt="" />;
  }
  // The letter stands for the name, which is always shown beside it: screen readers skip it.
  return <div className={cls} aria-hidden="true">{Array.from(inst.name ?? "")[0]?.toUpperCase() ?? ""}</div>;
}
