// Draws the wardrobe pictures shipped at "/cosmetics/{id}.png": 128 x 128 RGBA.
import { Canvas, hex, mix, type Rgba } from "./canvas";
import { encodePng } from "./png";

type Draw = (c: Canvas) => void;

// ---- capes: one cloth shape, a pattern per style ----------------------------------

const inCape = (x: number, y: number) => x >= 30 && x < 98 && y >= 10 && y < 118 && !(y < 18 && (x < 36 || x >= 92));

function cape(color: (x: number, y: number) => Rgba, extra?: Draw): Draw {
  return (c) => {
    c.fill(inCape, color);
    c.rect(30, 10, 68, 4, hex("#000000", 70));
    extra?.(c);
  };
}

const vertical = (top: string, bottom: string) => (_x: number, y: number) => mix(hex(top), hex(bottom), (y - 10) / 108);
const stars = (color: string, seed: number): Draw => (c) => {
  for (let i = 0; i < 14; i++) {
    const x = 34 + ((i * 37 + seed * 11) % 60), y = 20 + ((i * 53 + seed * 7) % 90);
    c.rect(x, y, 3, 3, hex(color));
  }
};

const STRIPES = ["#e5484d", "#f2f2f2", "#3e9bff"];

const CAPES: Record<string, Draw> = {
  cape_aurora: cape((x, y) => mix(hex("#12a594"), hex("#8e4ec6"), ((x - 30) / 68 + (y - 10) / 108) / 2)),
  cape_checker: cape((x, y) => (((x - 30) >> 3) + ((y - 10) >> 3)) % 2 ? hex("#f2f2f2") : hex("#1c1c1c")),
  cape_ember: cape(vertical("#5a1a0a", "#ef6b4a"), stars("#ffd166", 1)),
  cape_forest: cape(vertical("#1f5130", "#46a758"), (c) => {
    for (let i = 0; i < 3; i++) c.triangle(44 + i * 20, 100, 54 + i * 20, 60, 64 + i * 20, 100, hex("#123820"));
  }),
  cape_galaxy: cape(vertical("#120b2e", "#3b1f6e"), stars("#ffffff", 3)),
  cape_juniper: cape(vertical("#2d6f6a", "#7fb7a4"), stars("#3e5fa8", 5)),
  cape_lava: cape((x, y) => (Math.sin(x / 6) * 8 + y) % 26 < 9 ? hex("#ffb020") : mix(hex("#2a0a05"), hex("#b3261e"), (y - 10) / 108)),
  cape_pebble: cape(() => hex("#7d8088"), (c) => {
    [[44, 30], [72, 44], [52, 70], [80, 84], [46, 100]].forEach(([x, y]) => c.ellipse(x, y, 9, 6, hex("#a7aab2")));
  }),
  cape_midnight: cape(vertical("#0b1030", "#1f2a5a"), (c) => {
    c.ellipse(64, 44, 14, 14, hex("#f4f1c9"));
    c.ellipse(70, 40, 12, 12, hex("#141c44"));
    stars("#dfe6ff", 2)(c);
  }),
  cape_ocean: cape((x, y) => (Math.sin(x / 7) * 5 + y) % 20 < 4 ? hex("#bfe9ff") : mix(hex("#0b4f8a"), hex("#3e9bff"), (y - 10) / 108)),
  cape_royal: cape(() => hex("#5b2a86"), (c) => {
    c.rect(30, 14, 6, 104, hex("#e8b53d"));
    c.rect(92, 14, 6, 104, hex("#e8b53d"));
    c.rect(30, 112, 68, 6, hex("#e8b53d"));
  }),
  cape_sakura: cape(vertical("#ffd6e7", "#f59ac0"), (c) => {
    [[44, 30], [76, 40], [56, 62], [82, 80], [48, 96], [70, 106]].forEach(([x, y]) => {
      c.ellipse(x, y, 5, 5, hex("#ffffff"));
      c.ellipse(x, y, 2, 2, hex("#d6409f"));
    });
  }),
  cape_stripes: cape((_x, y) => hex(STRIPES[Math.floor((y - 10) / 12) % STRIPES.length])),
};

// ---- hats ------------------------------------------------------------------------

const HATS: Record<string, Draw> = {
  hat_antlers: (c) => {
    const brown = hex("#7a4e2a");
    for (const s of [-1, 1]) {
      c.rect(64 + s * 22 - 4, 40, 8, 60, brown);
      c.rect(64 + s * 22 + (s > 0 ? 0 : -20), 56, 24, 7, brown);
      c.rect(64 + s * 22 + (s > 0 ? 14 : -20), 34, 7, 24, brown);
      c.rect(64 + s * 22 - 4 + (s > 0 ? -14 : 14), 48, 8, 18, brown);
    }
  },
  hat_bunny: (c) => {
    for (const s of [-1, 1]) {
      c.ellipse(64 + s * 20, 52, 12, 40, hex("#f4f4f4"));
      c.ellipse(64 + s * 20, 56, 6, 30, hex("#f7b6c9"));
    }
    c.rect(36, 92, 56, 10, hex("#f4f4f4"));
  },
  hat_cap: (c) => {
    c.fill((x, y) => y <= 84 && ((x - 64) / 34) ** 2 + ((y - 84) / 34) ** 2 <= 1, hex("#3e9bff"));
    c.rect(60, 50, 8, 34, hex("#2a6fc0"));
    c.rect(64, 80, 50, 10, hex("#1f5aa0"));
  },
  hat_catears: (c) => {
    for (const s of [-1, 1]) {
      c.triangle(64 + s * 8, 96, 64 + s * 46, 96, 64 + s * 34, 36, hex("#2b2b2b"));
      c.triangle(64 + s * 16, 92, 64 + s * 38, 92, 64 + s * 32, 54, hex("#f7a8c0"));
    }
  },
  hat_cowboy: (c) => {
    c.ellipse(64, 88, 56, 12, hex("#8a5a2b"));
    c.rect(38, 46, 52, 42, hex("#9c6a35"));
    c.ellipse(64, 48, 26, 8, hex("#7a4e22"));
    c.rect(38, 74, 52, 7, hex("#3b2412"));
  },
  hat_crown: (c) => {
    const gold = hex("#e8b53d");
    c.rect(28, 70, 72, 26, gold);
    for (let i = 0; i < 3; i++) c.triangle(28 + i * 24, 71, 40 + i * 24, 34, 52 + i * 24, 71, gold);
    c.triangle(76, 71, 88, 34, 100, 71, gold);
    [[40, 83, "#e5484d"], [64, 83, "#3e9bff"], [88, 83, "#46a758"]].forEach(([x, y, col]) => c.ellipse(x as number, y as number, 6, 6, hex(col as string)));
  },
  hat_halo: (c) => {
    c.ring(64, 64, 46, 16, 8, hex("#ffe17a"));
    c.ring(64, 64, 40, 12, 2, hex("#fff6c8"));
  },
  hat_headphones: (c) => {
    c.fill((x, y) => y <= 76 && (() => { const d = ((x - 64) / 44) ** 2 + ((y - 76) / 48) ** 2; return d <= 1 && d >= 0.72; })(), hex("#2b2b2b"));
    for (const s of [-1, 1]) {
      c.rect(64 + s * 44 - 12, 70, 24, 34, hex("#e5484d"));
      c.rect(64 + s * 44 - 8, 74, 16, 26, hex("#1c1c1c"));
    }
  },
  hat_horns: (c) => {
    for (const s of [-1, 1]) {
      c.triangle(64 + s * 14, 100, 64 + s * 38, 100, 64 + s * 48, 28, hex("#b3261e"));
      c.triangle(64 + s * 22, 90, 64 + s * 34, 90, 64 + s * 44, 44, hex("#e5484d"));
    }
  },
  hat_party: (c) => {
    c.triangle(36, 110, 92, 110, 64, 22, (x, y) => (Math.floor((y + x / 2) / 12) % 2 ? hex("#d6409f") : hex("#ffd166")));
    c.ellipse(64, 20, 9, 9, hex("#3e9bff"));
  },
  hat_pirate: (c) => {
    c.triangle(14, 96, 114, 96, 64, 36, hex("#1c1c1c"));
    c.rect(14, 90, 100, 8, hex("#e8b53d"));
    c.ellipse(64, 66, 10, 9, hex("#f2f2f2"));
    c.rect(58, 74, 12, 6, hex("#f2f2f2"));
  },
  hat_propeller: (c) => {
    c.fill((x, y) => y <= 96 && ((x - 64) / 36) ** 2 + ((y - 96) / 36) ** 2 <= 1, (x) => hex(["#e5484d", "#ffd166", "#46a758", "#3e9bff"][Math.floor((x - 28) / 18) % 4] ?? "#3e9bff"));
    c.rect(61, 40, 6, 22, hex("#555555"));
    c.rect(30, 36, 68, 6, hex("#e5484d"));
  },
  hat_santa: (c) => {
    c.triangle(34, 96, 94, 96, 104, 30, hex("#d52b2b"));
    c.rect(28, 92, 72, 16, hex("#f4f4f4"));
    c.ellipse(104, 30, 10, 10, hex("#f4f4f4"));
  },
  hat_tophat: (c) => {
    c.rect(40, 22, 48, 70, hex("#1c1c1c"));
    c.rect(40, 76, 48, 8, hex("#b3261e"));
    c.rect(24, 90, 80, 10, hex("#141414"));
  },
  hat_viking: (c) => {
    c.fill((x, y) => y <= 92 && ((x - 64) / 38) ** 2 + ((y - 92) / 40) ** 2 <= 1, hex("#8d9199"));
    c.rect(26, 86, 76, 10, hex("#6b4a2a"));
    for (const s of [-1, 1]) c.triangle(64 + s * 26, 90, 64 + s * 46, 80, 64 + s * 56, 22, hex("#efe6cf"));
  },
  hat_witch: (c) => {
    c.ellipse(64, 100, 58, 10, hex("#2a1a3a"));
    c.triangle(36, 100, 92, 100, 80, 14, hex("#3b2356"));
    c.rect(40, 84, 50, 8, hex("#8e4ec6"));
    c.rect(58, 82, 12, 12, hex("#e8b53d"));
  },
};

// ---- wings: feathered or membrane, in three sizes --------------------------------

interface WingStyle { kind: "feather" | "membrane"; base: string; tip: string }

const WING_STYLES: Record<string, WingStyle> = {
  angel: { kind: "feather", base: "#ffffff", tip: "#cfd8e6" },
  bat: { kind: "membrane", base: "#3a3340", tip: "#1c1820" },
  butterfly: { kind: "feather", base: "#ef8a2a", tip: "#1c1c1c" },
  dark: { kind: "feather", base: "#2b2140", tip: "#0b0810" },
  devil: { kind: "membrane", base: "#b3261e", tip: "#4a0d0a" },
  dragon: { kind: "membrane", base: "#2f7d4a", tip: "#143d24" },
  frost: { kind: "feather", base: "#d8f3ff", tip: "#5fb8e8" },
  golden: { kind: "feather", base: "#ffe17a", tip: "#c8901a" },
  phoenix: { kind: "feather", base: "#ffd166", tip: "#d6402a" },
};

function wing(c: Canvas, style: WingStyle, scale: number, side: number): void {
  const base = hex(style.base), tip = hex(style.tip);
  const reach = 58 * scale;
  const shade = (x: number) => mix(base, tip, Math.min(1, Math.abs(x - 64) / reach));
  if (style.kind === "feather") {
    for (let i = 0; i < 5; i++) {
      const len = reach * (1 - i * 0.14);
      c.ellipse(64 + side * (6 + len / 2), 40 + i * 12 * scale, len / 2, 7 * scale, shade);
    }
  } else {
    c.triangle(64 + side * 6, 36, 64 + side * (6 + reach), 24, 64 + side * 6, 36 + 70 * scale, shade);
    for (let i = 1; i <= 3; i++) c.ellipse(64 + side * (6 + (reach * i) / 4), 24 + 56 * scale, 9 * scale, 14 * scale, hex("#000000", 0));
    c.rect(side > 0 ? 64 + 6 : 64 - 6 - reach, 22, reach, 4, tip);
  }
}

function wings(style: WingStyle, scale: number): Draw {
  return (c) => {
    wing(c, style, scale, -1);
    wing(c, style, scale, 1);
    c.rect(60, 34, 8, 30 * scale + 10, hex(style.tip));
  };
}

const SIZES: [suffix: string, scale: number][] = [["_s", 0.7], ["", 0.85], ["_l", 1]];

export function cosmeticDrawings(): Record<string, Draw> {
  const all: Record<string, Draw> = { ...CAPES, ...HATS };
  for (const [name, style] of Object.entries(WING_STYLES)) {
    for (const [suffix, scale] of SIZES) all[`wings_${name}${suffix}`] = wings(style, scale);
  }
  return all;
}

/** File name ("{id}.png") to PNG bytes for every picture. */
export function cosmeticPictures(): Map<string, Buffer> {
  const out = new Map<string, Buffer>();
  for (const [id, draw] of Object.entries(cosmeticDrawings())) {
    const canvas = new Canvas(128);
    draw(canvas);
    out.set(`${id}.png`, encodePng(128, 128, canvas.pixels));
  }
  return out;
}
