// The shell's first layout needs three font files: the Latin subsets of
// "Inter Variable" (body text) and of "Space Grotesk" 500 and 700 (the brand,
// headings, the play button). Left to the stylesheet they are asked for only
// once the page has been laid out, and that layout first runs with the
// fallback fonts of each family list and runs again when the files arrive.
// Named in the page's head they arrive together with the script, before the
// first layout.
import type { Plugin } from "vite";

/** Start of each built file name (the bundler adds a hash after it). */
export const SHELL_FONTS = [
  "inter-latin-wght-normal-",
  "space-grotesk-latin-500-normal-",
  "space-grotesk-latin-700-normal-",
];

/** The built file of each wanted font; a missing or doubled one fails the build. */
export function shellFontFiles(fileNames: string[], wanted: string[] = SHELL_FONTS): string[] {
  return wanted.map((prefix) => {
    const found = fileNames.filter((n) => {
      const base = n.slice(n.lastIndexOf("/") + 1);
      return base.startsWith(prefix) && base.endsWith(".woff2");
    });
    if (found.length !== 1) {
      throw new Error(`font preload: expected one built file "${prefix}*.woff2", found ${found.length}`);
    }
    return found[0];
  });
}

/** Names the shell's font files in the built page's head. */
export function fontPreload(): Plugin {
  return {
    name: "pebblehorn-font-preload",
    apply: "build",
    transformIndexHtml: {
      order: "post",
      handler(_html, ctx) {
        return shellFontFiles(Object.keys(ctx.bundle ?? {})).map((file) => ({
          tag: "link",
          attrs: { rel: "preload", as: "font", type: "font/woff2", crossorigin: true, href: `./${file}` },
          injectTo: "head" as const,
        }));
      },
    },
  };
}
