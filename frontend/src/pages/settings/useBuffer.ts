import { useEffect, useState } from "react";
import type { Settings } from "../../api/types";

/** A text field's buffer that takes the stored value whenever settings change. */
export function useBuffer(settings: Settings | null, key: "microsoftClientId" | "backendUrl" | "defaultJvmArgs") {
  const [text, setText] = useState(settings?.[key] ?? "");
  useEffect(() => { setText(settings?.[key] ?? ""); }, [settings, key]);
  return [text, setText] as const;
}
