import { useEffect, useRef, useState } from "react";
import type { Settings } from "../../api/types";

/** A text field's buffer that takes the stored value whenever settings change. */
export function useBuffer(settings: Settings | null, key: "microsoftClientId" | "backendUrl" | "defaultJvmArgs") {
  const [text, setText] = useState(settings?.[key] ?? "");
  // The buffer starts from the settings it was made with: only later settings
  // replace it, so text typed before the first effects run is kept.
  const taken = useRef(settings);
  useEffect(() => {
    if (taken.current === settings) return;
    taken.current = settings;
    setText(settings?.[key] ?? "");
  }, [settings, key]);
  return [text, setText] as const;
}
