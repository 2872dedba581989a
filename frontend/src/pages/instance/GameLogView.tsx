import { memo, useLayoutEffect, useMemo, useRef, useState } from "react";
import { Search } from "lucide-react";
import { Toggle } from "../../components/Toggle";
import { filterLines, isAtEnd, lineTone } from "../../lib/gameLog";
import type { LogLine } from "../../state/reducer";

const Line = memo(function Line({ text }: { text: string }) {
  const tone = lineTone(text);
  return <div className={tone ? `log-line ${tone}` : "log-line"}>{text}</div>;
});

/** The game log of one instance. Following keeps the newest line in view; it
 *  pauses as soon as the player scrolls up and resumes at the end. */
export function GameLogView({ lines, onClear }: { lines: LogLine[]; onClear: () => void }) {
  const [follow, setFollow] = useState(true);
  const [filter, setFilter] = useState("");
  const box = useRef<HTMLDivElement>(null);
  const visible = useMemo(() => filterLines(lines, filter), [lines, filter]);

  useLayoutEffect(() => {
    const el = box.current;
    if (!follow || !el) return;
    el.scrollTop = el.scrollHeight;
  }, [visible, follow]);

  const onScroll = () => {
    const el = box.current;
    if (!el) return;
    const atEnd = isAtEnd(el);
    if (follow !== atEnd) setFollow(atEnd);
  };

  const copy = () => { navigator.clipboard?.writeText(lines.map((l) => l.line).join("\n")).catch(() => {}); };

  return (
    <div className="gamelog" data-testid="game-log">
      <div className="log-toolbar">
        <div className="search-field">
          <Search size={15} />
          <input className="input" placeholder="Filter log" value={filter} data-testid="log-filter" onChange={(e) => setFilter(e.target.value)} />
        </div>
        <div className="inline-toggle">
          <Toggle on={follow} onChange={setFollow} label="Follow" testId="log-follow" /><span>Follow</span>
        </div>
        <button className="btn" onClick={copy}>Copy</button>
        <button className="btn ghost" onClick={onClear}>Clear</button>
      </div>
      <div className="logbox log-box mono" ref={box} onScroll={onScroll} data-testid="log-box">
        {visible.length === 0
          ? <div className="faint">The game log appears here while Minecraft runs.</div>
          : visible.map((l, i) => <Line key={i} text={l.line} />)}
      </div>
    </div>
  );
}
