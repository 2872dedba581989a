import { useEffect, useRef, useState } from "react";
import type { Settings } from "../../api/types";

type TextKey = "microsoftClientId" | "backendUrl" | "defaultJvmArgs";

/**
 * A settings text field that saves when the player leaves it. Its text is the
 * player's: a stored value replaces it only when it differs from what the
 * field last sent (the native side normalised it, or something else changed
 * it), and never while the field has the focus. Saves of other settings, and
 * the answer to the field's own save, leave what is being typed alone.
 * Answers the props for the input or textarea.
 */
export function useBuffer(settings: Settings | null, key: TextKey, save: (partial: Partial<Settings>) => unknown) {
  const stored = settings?.[key] ?? "";
  const [text, setText] = useState(stored);
  // The latest text and stored value, for a blur that comes before the next render.
  const latest = useRef({ text, stored });
  latest.current.stored = stored;
  // What the field last sent, or last took from the stored settings.
  const sent = useRef(stored);
  const focused = useRef(false);
  // A stored value that arrived while the field had the focus.
  const missed = useRef(false);
  const take = (value: string) => {
    sent.current = value;
    missed.current = false;
    latest.current.text = value;
    setText(value);
  };
  useEffect(() => {
    if (stored === sent.current) return;
    if (focused.current) missed.current = true;
    else take(stored);
  }, [stored]); // eslint-disable-line react-hooks/exhaustive-deps
  return {
    value: text,
    onChange: (e: { currentTarget: { value: string } }) => {
      latest.current.text = e.currentTarget.value;
      setText(e.currentTarget.value);
    },
    onFocus: () => { focused.current = true; },
    onBlur: () => {
      focused.current = false;
      const { text, stored } = latest.current;
      // Left untouched while a new stored value came: show that one.
      if (missed.current && text === sent.current) { take(stored); return; }
      missed.current = false;
      sent.current = text;
      if (text !== stored) save({ [key]: text });
    },
  };
}
