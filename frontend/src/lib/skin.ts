// Skin pictures: where a skin is loaded from and how its front view is laid out.
import { assetUrl } from "../api/bridge";
import type { SkinInfo } from "../api/types";

/** Hosts a skin texture may be loaded from (the image policy of the window allows these). */
export const SKIN_TEXTURE_HOSTS = ["textures.minecraft.net"];

/** True for an https address on one of the skin texture hosts (no other port, no credentials). */
export function isAllowedTextureUrl(url: string): boolean {
  let u: URL;
  try {
    u = new URL(url);
  } catch {
    return false;
  }
  return u.protocol === "https:" && u.port === "" && u.username === "" && u.password === ""
    && SKIN_TEXTURE_HOSTS.includes(u.hostname);
}

/**
 * The address the preview loads: the texture address when it is on an allowed host;
 * else the local file through the asset scheme, with the time appended so a replaced
 * file is never served from the cache; else none.
 */
export function skinPictureUrl(info: Pick<SkinInfo, "url" | "localPath"> | null, nowMs: number = Date.now(),
                               toAsset: (path: string) => string = assetUrl): string | null {
  if (!info) return null;
  if (info.url && isAllowedTextureUrl(info.url)) return info.url;
  if (info.localPath) return `${toAsset(info.localPath)}?t=${nowMs}`;
  return null;
}

/** One copy of the front view: source rectangle and target cell, in skin pixels. */
export interface SkinCopy {
  part: string;
  sx: number; sy: number; w: number; h: number;
  tx: number; ty: number;
  mirrored: boolean;
}

const copy = (part: string, sx: number, sy: number, w: number, h: number, tx: number, ty: number, mirrored = false): SkinCopy =>
  ({ part, sx, sy, w, h, tx, ty, mirrored });

/** The front faces in drawing order; a legacy skin is 32 pixels high and has no overlays but the head's. */
export function skinFrontCopies(legacy: boolean, slim: boolean): SkinCopy[] {
  const a = slim ? 3 : 4;
  const list = [
    copy("head", 8, 8, 8, 8, 4, 0),
    copy("body", 20, 20, 8, 12, 4, 8),
    copy("right arm", 44, 20, a, 12, 4 - a, 8),
    legacy ? copy("left arm", 44, 20, a, 12, 12, 8, true) : copy("left arm", 36, 52, a, 12, 12, 8),
    copy("right leg", 4, 20, 4, 12, 4, 20),
    legacy ? copy("left leg", 4, 20, 4, 12, 8, 20, true) : copy("left leg", 20, 52, 4, 12, 8, 20),
    copy("head overlay", 40, 8, 8, 8, 4, 0),
  ];
  if (legacy) return list;
  return list.concat([
    copy("body overlay", 20, 36, 8, 12, 4, 8),
    copy("right arm overlay", 44, 36, a, 12, 4 - a, 8),
    copy("left arm overlay", 52, 52, a, 12, 12, 8),
    copy("right leg overlay", 4, 36, 4, 12, 4, 20),
    copy("left leg overlay", 4, 52, 4, 12, 8, 20),
  ]);
}

export const SKIN_SCALE = 8;

/** Draws the front view of a loaded skin image into a 128 by 256 canvas context. */
export function drawSkinFront(ctx: CanvasRenderingContext2D, img: CanvasImageSource & { height: number }, slim: boolean): void {
  ctx.imageSmoothingEnabled = false;
  for (const c of skinFrontCopies(img.height === 32, slim)) {
    const dx = c.tx * SKIN_SCALE, dy = c.ty * SKIN_SCALE, dw = c.w * SKIN_SCALE, dh = c.h * SKIN_SCALE;
    if (c.mirrored) {
      ctx.save();
      ctx.translate(dx + dw, dy);
      ctx.scale(-1, 1);
      ctx.drawImage(img, c.sx, c.sy, c.w, c.h, 0, 0, dw, dh);
      ctx.restore();
    } else {
      ctx.drawImage(img, c.sx, c.sy, c.w, c.h, dx, dy, dw, dh);
    }
  }
}
