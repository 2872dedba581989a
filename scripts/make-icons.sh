#!/usr/bin/env bash
# Draws the program's icons from icons/pebblehorn.svg (the product logo) into
# icons/: 32x32.png, 128x128.png, 128x128@2x.png, icon.ico (16 to 256 pixels;
# the Windows program, its installer, shortcut and uninstall entry) and
# icon.icns. The results are kept in the repository; run this after changing
# the drawing. Needs rsvg-convert (Debian: librsvg2-bin) and python3.
set -euo pipefail
cd "$(dirname "$0")/../icons"
command -v rsvg-convert >/dev/null || { echo "make-icons.sh: rsvg-convert is missing (apt-get install librsvg2-bin)" >&2; exit 2; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
for size in 16 24 32 48 64 128 256 512; do
  rsvg-convert -w "$size" -h "$size" pebblehorn.svg -o "$tmp/$size.png"
done
cp "$tmp/32.png" 32x32.png
cp "$tmp/128.png" 128x128.png
cp "$tmp/256.png" 128x128@2x.png
python3 - "$tmp" <<'PY'
import struct, sys
tmp = sys.argv[1]
def png(size):
    with open(f"{tmp}/{size}.png", "rb") as f:
        return f.read()
# icon.ico: one PNG image per size (Windows reads PNG entries of any size).
sizes = [16, 24, 32, 48, 64, 128, 256]
images = [png(s) for s in sizes]
head = struct.pack("<HHH", 0, 1, len(sizes))
offset = len(head) + 16 * len(sizes)
entries = b""
for s, data in zip(sizes, images):
    entries += struct.pack("<BBBBHHII", s % 256, s % 256, 0, 0, 1, 32, len(data), offset)
    offset += len(data)
with open("icon.ico", "wb") as f:
    f.write(head + entries + b"".join(images))
# icon.icns: PNG images of 128, 256 and 512 pixels.
chunks = b""
for kind, s in ((b"ic07", 128), (b"ic08", 256), (b"ic09", 512)):
    data = png(s)
    chunks += kind + struct.pack(">I", 8 + len(data)) + data
with open("icon.icns", "wb") as f:
    f.write(b"icns" + struct.pack(">I", 8 + len(chunks)) + chunks)
PY
ls -l "$PWD"
