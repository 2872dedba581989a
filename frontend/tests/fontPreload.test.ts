import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { describe, expect, it } from "vitest";
import { SHELL_FONTS, shellFontFiles } from "../tools/fontPreload";

const BUILT = [
  "assets/index-COCu0t2F.js",
  "assets/inter-latin-ext-wght-normal-DO1Apj_S.woff2",
  "assets/inter-latin-wght-normal-Dx4kXJAl.woff2",
  "assets/space-grotesk-latin-500-normal-CNSSEhBt.woff",
  "assets/space-grotesk-latin-500-normal-lFbtlQH6.woff2",
  "assets/space-grotesk-latin-ext-700-normal-HVCqSBdx.woff2",
  "assets/space-grotesk-latin-700-normal-RjhwGPKo.woff2",
];

describe("font preload", () => {
  it("picks the WOFF2 file of each shell font, not its WOFF twin or the extended Latin subset", () => {
    expect(shellFontFiles(BUILT)).toEqual([
      "assets/inter-latin-wght-normal-Dx4kXJAl.woff2",
      "assets/space-grotesk-latin-500-normal-lFbtlQH6.woff2",
      "assets/space-grotesk-latin-700-normal-RjhwGPKo.woff2",
    ]);
  });

  it.each([
    ["missing", BUILT.filter((n) => !n.includes("latin-700-normal-R")), /space-grotesk-latin-700-normal-\*\.woff2", found 0/],
    ["doubled", [...BUILT, "assets/inter-latin-wght-normal-Zz9.woff2"], /inter-latin-wght-normal-\*\.woff2", found 2/],
  ])("fails the build when a font file is %s", (_what, names, message) => {
    expect(() => shellFontFiles(names)).toThrow(message);
  });

  // The names come from the font packages the page imports: each one must be
  // the Latin subset of the weight the stylesheet declares.
  it.each([
    ["@fontsource-variable/inter/index.css", SHELL_FONTS[0]],
    ["@fontsource/space-grotesk/500.css", SHELL_FONTS[1]],
    ["@fontsource/space-grotesk/700.css", SHELL_FONTS[2]],
  ])("%s declares the Latin file %s", (sheet, prefix) => {
    const css = readFileSync(createRequire(import.meta.url).resolve(sheet), "utf8");
    const latin = css.split("@font-face").find((block) => /unicode-range:\s*U\+0000-00FF,/.test(block));
    expect(latin).toBeDefined();
    expect(latin).toContain(`/${prefix.replace(/-$/, "")}.woff2`);
  });
});
