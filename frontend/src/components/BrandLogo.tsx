import { useId } from "react";

/** The product logo: a dark tile carrying a red horn glyph with a soft glow. */
export function BrandLogo({ size = 22 }: { size?: number }) {
  const id = useId().replace(/:/g, "");
  const grad = `pbg-${id}`, glow = `pbglow-${id}`, shade = `pbs-${id}`;
  return (
    <svg width={size} height={size} viewBox="0 0 512 512" role="img" aria-label="Pebblehorn" className="brand-logo">
      <defs>
        <linearGradient id={grad} x1="0" y1="0" x2="1" y2="1">
          <stop offset="0" stopColor="#ff7a6b" />
          <stop offset="1" stopColor="#c81e2c" />
        </linearGradient>
        <linearGradient id={shade} x1="0" y1="1" x2="1" y2="0">
          <stop offset="0" stopColor="#7a0f1a" />
          <stop offset="1" stopColor="#e5484d" />
        </linearGradient>
        <filter id={glow} x="-30%" y="-30%" width="160%" height="160%">
          <feGaussianBlur stdDeviation="18" />
        </filter>
      </defs>
      <rect x="8" y="8" width="496" height="496" rx="112" fill="#111318" stroke="rgba(255,255,255,0.10)" strokeWidth="8" />
      <g filter={`url(#${glow})`} opacity="0.55">
        <path d="M150 380 C150 250 230 150 370 120 C320 190 310 250 330 330 C300 390 220 410 150 380 Z" fill="#e5484d" />
      </g>
      <path d="M150 380 C150 250 230 150 370 120 C320 190 310 250 330 330 C300 390 220 410 150 380 Z" fill={`url(#${grad})`} />
      <path d="M190 360 C200 280 250 215 330 180 C300 240 296 280 306 326 C270 360 230 370 190 360 Z" fill={`url(#${shade})`} opacity="0.8" />
      <circle cx="214" cy="332" r="22" fill="#ffd7d2" opacity="0.9" />
    </svg>
  );
}
