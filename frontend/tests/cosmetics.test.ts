import { inflateSync } from "node:zlib";
import { describe, expect, it } from "vitest";
import { cosmeticPictures } from "../tools/cosmetics";

const CAPES = ["aurora", "checker", "ember", "forest", "galaxy", "juniper", "lava", "pebble", "midnight", "ocean", "royal", "sakura", "stripes"];
const HATS = ["antlers", "bunny", "cap", "catears", "cowboy", "crown", "halo", "headphones", "horns", "party", "pirate", "propeller", "santa", "tophat", "viking", "witch"];
const WINGS = ["angel", "bat", "butterfly", "dark", "devil", "dragon", "frost", "golden", "phoenix"];

const EXPECTED = [
  ...CAPES.map((c) => `cape_${c}`),
  ...HATS.map((h) => `hat_${h}`),
  ...WINGS.flatMap((w) => [`wings_${w}_s`, `wings_${w}`, `wings_${w}_l`]),
].map((id) => `${id}.png`);

function readPng(bytes: Buffer) {
  expect([...bytes.subarray(0, 8)]).toEqual([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
  const chunks: Record<string, Buffer> = {};
  for (let at = 8; at < bytes.length;) {
    const len = bytes.readUInt32BE(at);
    chunks[bytes.toString("ascii", at + 4, at + 8)] = bytes.subarray(at + 8, at + 8 + len);
    at += 12 + len;
  }
  return chunks;
}

describe("cosmetics pictures", () => {
  const pictures = cosmeticPictures();

  it("has exactly the 56 wardrobe pictures", () => {
    expect([...pictures.keys()].sort()).toEqual([...EXPECTED].sort());
  });

  it.each(EXPECTED)("%s is a 128 x 128 8-bit RGBA PNG with something drawn", (name) => {
    const { IHDR, IDAT, IEND } = readPng(pictures.get(name)!);
    expect(IEND).toBeDefined();
    expect([IHDR.readUInt32BE(0), IHDR.readUInt32BE(4), IHDR[8], IHDR[9]]).toEqual([128, 128, 8, 6]);
    const raw = inflateSync(IDAT);
    expect(raw.length).toBe(128 * (128 * 4 + 1));
    let opaque = 0;
    for (let i = 0; i < raw.length; i++) if (i % 513 !== 0 && (i % 513) % 4 === 0 && raw[i] > 0) opaque++;
    expect(opaque).toBeGreaterThan(500);
  });
});
