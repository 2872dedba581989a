import { describe, expect, it } from "vitest";
import { isAllowedTextureUrl, skinFrontCopies, skinPictureUrl } from "../src/lib/skin";

const cols = (c: { tx: number; w: number }) => [c.tx, c.tx + c.w - 1];

describe("skin front view", () => {
  it("a 64 by 32 skin takes both arms and legs from the right-side rectangles, the left ones mirrored, and only the head overlay", () => {
    const copies = skinFrontCopies(true, false);
    expect(copies.map((c) => c.part)).toEqual(["head", "body", "right arm", "left arm", "right leg", "left leg", "head overlay"]);
    const byPart = Object.fromEntries(copies.map((c) => [c.part, c]));
    expect([byPart["left arm"].sx, byPart["left arm"].sy, byPart["left arm"].mirrored]).toEqual([44, 20, true]);
    expect([byPart["left leg"].sx, byPart["left leg"].sy, byPart["left leg"].mirrored]).toEqual([4, 20, true]);
    expect(copies.filter((c) => c.mirrored).map((c) => c.part)).toEqual(["left arm", "left leg"]);
  });

  it.each([
    [false, "right arm", [0, 3]], [false, "left arm", [12, 15]],
    [true, "right arm", [1, 3]], [true, "left arm", [12, 14]],
    [true, "right arm overlay", [1, 3]], [true, "left arm overlay", [12, 14]],
  ])("slim %s: %s covers columns %o", (slim, part, range) => {
    const c = skinFrontCopies(false, slim).find((x) => x.part === part)!;
    expect(cols(c)).toEqual(range);
  });

  it("a 64 by 64 skin draws every overlay from its own rectangle, nothing mirrored", () => {
    const copies = skinFrontCopies(false, false);
    expect(copies).toHaveLength(12);
    expect(copies.some((c) => c.mirrored)).toBe(false);
    expect(copies.find((c) => c.part === "left leg")).toMatchObject({ sx: 20, sy: 52, tx: 8, ty: 20 });
  });
});

describe("skin picture address", () => {
  it.each([
    ["https://textures.minecraft.net/texture/abc", true],
    ["http://textures.minecraft.net/texture/abc", false],
    ["https://textures.minecraft.net.example.com/texture/abc", false],
    ["https://textures.minecraft.net:8443/texture/abc", false],
    ["https://user@textures.minecraft.net/texture/abc", false],
    ["https://example.com/texture/abc", false],
    ["javascript:alert(1)", false],
    ["not an address", false],
  ])("%s allowed: %s", (url, allowed) => expect(isAllowedTextureUrl(url)).toBe(allowed));

  const asset = (p: string) => `pb-asset://localhost/${encodeURIComponent(p)}`;
  it.each([
    [null, null],
    [{ url: null, localPath: null, slim: false }, null],
    [{ url: "https://textures.minecraft.net/texture/a", localPath: "/d/skins/x.png", slim: false }, "https://textures.minecraft.net/texture/a"],
    [{ url: null, localPath: "/d/skins/x.png", slim: true }, "pb-asset://localhost/%2Fd%2Fskins%2Fx.png?t=1234"],
    [{ url: "https://evil.example/skin.png", localPath: "/d/skins/x.png", slim: false }, "pb-asset://localhost/%2Fd%2Fskins%2Fx.png?t=1234"],
    [{ url: "https://evil.example/skin.png", localPath: null, slim: false }, null],
  ])("%o loads %s", (info, src) => expect(skinPictureUrl(info, 1234, asset)).toBe(src));
});
