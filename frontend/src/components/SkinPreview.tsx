import { useEffect, useRef } from "react";
import { drawSkinFront } from "../lib/skin";

/** Front view of a skin, drawn pixel for pixel at 8x; an image that cannot load leaves it empty. */
export function SkinPreview({ src, slim }: { src: string | null; slim: boolean }) {
  const canvas = useRef<HTMLCanvasElement>(null);
  useEffect(() => {
    const ctx = canvas.current?.getContext("2d");
    if (!ctx) return;
    ctx.clearRect(0, 0, 128, 256);
    if (!src) return;
    let live = true;
    const img = new Image();
    img.crossOrigin = "anonymous";
    img.onload = () => { if (live) { ctx.clearRect(0, 0, 128, 256); drawSkinFront(ctx, img, slim); } };
    img.src = src;
    return () => { live = false; img.onload = null; };
  }, [src, slim]);
  return <canvas ref={canvas} className="skin-canvas" width={128} height={256} data-testid="skin-preview" data-src={src ?? ""} />;
}
