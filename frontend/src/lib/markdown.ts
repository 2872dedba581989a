// The small line-by-line Markdown reading used for catalogue descriptions.
// It yields plain records; MarkdownText turns them into React text nodes, so
// nothing from the network is ever parsed as HTML.

export type MdLine =
  | { kind: "image"; src: string }
  | { kind: "h1" | "h2" | "bullet" | "text"; text: string }
  | { kind: "gap" };

// Addresses may hold one level of balanced parentheses.
const IMAGE = /!\[[^\]]*\]\(\s*((?:[^()\s]|\([^()\s]*\))*)(?:\s+"[^"]*")?\s*\)/g;
const LINK = /\[([^\]]*)\]\((?:[^()]|\([^()]*\))*\)/g;
const BULLET = /^ *[-*+] /;
const HEADING = /^(#{1,3})\s+/;

export const MODRINTH_CDN_HOST = "cdn.modrinth.com";

/** True for an https address on the Modrinth CDN. */
export function isModrinthCdn(url: string): boolean {
  try {
    const u = new URL(url);
    return u.protocol === "https:" && u.hostname === MODRINTH_CDN_HOST;
  } catch {
    return false;
  }
}

function cdnImage(line: string): string | null {
  for (const m of line.matchAll(IMAGE)) {
    if (isModrinthCdn(m[1])) return m[1];
  }
  return null;
}

function readLine(raw: string): MdLine {
  const image = cdnImage(raw);
  if (image) return { kind: "image", src: image };
  let text = raw.replace(IMAGE, "").replace(LINK, "$1");
  const bullet = BULLET.test(text);
  if (bullet) text = text.replace(BULLET, "");
  text = text.replace(/[*_`]/g, "");
  if (bullet) return { kind: "bullet", text };
  const heading = HEADING.exec(text);
  if (heading) return { kind: heading[1].length === 1 ? "h1" : "h2", text: text.slice(heading[0].length) };
  if (text.trim() === "") return { kind: "gap" };
  return { kind: "text", text };
}

export function parseMarkdown(text: string): MdLine[] {
  return text
    .replace(/<[^>]*>/g, "")
    .split("\n")
    .map((line) => line.replace(/\r$/, "").trimEnd())
    .map(readLine);
}
