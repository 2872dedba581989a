import { useCallback, useLayoutEffect, useRef } from "react";
import { nothingFocused } from "./dialogLayer";

/**
 * The keyboard focus after the player removed a row of a list. The dialog
 * that asked first gives the focus back to the control that opened it, and
 * that control goes with its row: the focus would fall to the page's body,
 * and the next Tab start from the top of the page. Instead it goes to the row
 * that took the removed one's place, else to the row before it (the last row
 * went), else to the list's heading (the list is empty).
 *
 * `keys` are the rows shown, in order; `focusRow` focuses the control of the
 * row at an index, `focusHeading` the list's heading. Answers `keepFocus(key)`,
 * to call when the player confirms a row's removal: the focus moves when the
 * list is first shown without that row (from the removal's answer or from a
 * refresh that came first), unless something else has the focus by then. A
 * removal that fails keeps its row, and the focus stays where it is.
 */
export function useRemovalFocus(keys: readonly string[], focusRow: (index: number) => void,
                                focusHeading: () => void): (key: string) => void {
  const shown = useRef(keys);
  shown.current = keys;
  const gone = useRef<{ key: string; index: number } | null>(null);
  useLayoutEffect(() => {
    const row = gone.current;
    if (!row || keys.includes(row.key)) return;
    gone.current = null;
    if (!nothingFocused()) return;
    if (keys.length === 0) focusHeading();
    else focusRow(Math.min(row.index, keys.length - 1));
  });
  return useCallback((key: string) => {
    const index = shown.current.indexOf(key);
    gone.current = index < 0 ? null : { key, index };
  }, []);
}
