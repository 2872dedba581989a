// Game log lines: their colour and the filter of the log view.
import type { LogLine } from "../state/reducer";

const ERROR_WORDS = /\b(ERROR|FATAL|Exception)\b/;
const WARN_WORD = /\bWARN\b/;

export type LineTone = "err" | "warn" | "";

/** Error words win over WARN; the stream does not matter. */
export function lineTone(line: string): LineTone {
  if (ERROR_WORDS.test(line)) return "err";
  if (WARN_WORD.test(line)) return "warn";
  return "";
}

export function filterLines(lines: LogLine[], filter: string): LogLine[] {
  const needle = filter.toLowerCase();
  return needle ? lines.filter((l) => l.line.toLowerCase().includes(needle)) : lines;
}

/** Within this many pixels of the end the view counts as scrolled to the end. */
export const AT_END_SLACK_PX = 24;

export function isAtEnd(el: Pick<HTMLElement, "scrollTop" | "scrollHeight" | "clientHeight">): boolean {
  return el.scrollHeight - el.scrollTop - el.clientHeight <= AT_END_SLACK_PX;
}
