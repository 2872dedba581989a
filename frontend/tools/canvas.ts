// A tiny pixel canvas with hard-edged shapes, for the cosmetics pictures.

export type Rgba = [number, number, number, number];

export function hex(color: string, alpha = 255): Rgba {
  const n = parseInt(color.slice(1), 16);
  return [(n >> 16) & 255, (n >> 8) & 255, n & 255, alpha];
}

export function mix(a: Rgba, b: Rgba, t: number): Rgba {
  return [0, 1, 2, 3].map((i) => Math.round(a[i] + (b[i] - a[i]) * t)) as Rgba;
}

export class Canvas {
  readonly pixels: Uint8Array;
  constructor(readonly size = 128) {
    this.pixels = new Uint8Array(size * size * 4);
  }

  set(x: number, y: number, c: Rgba): void {
    x = Math.floor(x); y = Math.floor(y);
    if (x < 0 || y < 0 || x >= this.size || y >= this.size) return;
    this.pixels.set(c, (y * this.size + x) * 4);
  }

  /** Fills every pixel whose centre passes the test; the colour may vary by position. */
  fill(inside: (x: number, y: number) => boolean, color: Rgba | ((x: number, y: number) => Rgba)): void {
    for (let y = 0; y < this.size; y++) {
      for (let x = 0; x < this.size; x++) {
        if (inside(x + 0.5, y + 0.5)) this.set(x, y, typeof color === "function" ? color(x, y) : color);
      }
    }
  }

  rect(x: number, y: number, w: number, h: number, c: Rgba | ((x: number, y: number) => Rgba)): void {
    this.fill((px, py) => px >= x && px < x + w && py >= y && py < y + h, c);
  }

  ellipse(cx: number, cy: number, rx: number, ry: number, c: Rgba | ((x: number, y: number) => Rgba)): void {
    this.fill((px, py) => ((px - cx) / rx) ** 2 + ((py - cy) / ry) ** 2 <= 1, c);
  }

  ring(cx: number, cy: number, rx: number, ry: number, width: number, c: Rgba): void {
    this.fill((px, py) => {
      const outer = ((px - cx) / rx) ** 2 + ((py - cy) / ry) ** 2 <= 1;
      const inner = ((px - cx) / (rx - width)) ** 2 + ((py - cy) / (ry - width)) ** 2 <= 1;
      return outer && !inner;
    }, c);
  }

  triangle(ax: number, ay: number, bx: number, by: number, cx: number, cy: number, c: Rgba | ((x: number, y: number) => Rgba)): void {
    const side = (px: number, py: number, x1: number, y1: number, x2: number, y2: number) => (px - x2) * (y1 - y2) - (x1 - x2) * (py - y2);
    this.fill((px, py) => {
      const d1 = side(px, py, ax, ay, bx, by), d2 = side(px, py, bx, by, cx, cy), d3 = side(px, py, cx, cy, ax, ay);
      return !((d1 < 0 || d2 < 0 || d3 < 0) && (d1 > 0 || d2 > 0 || d3 > 0));
    }, c);
  }
}
