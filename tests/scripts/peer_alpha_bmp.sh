#!/usr/bin/env bash
# 32-bit bitmaps with alpha: those that ImageMagick (124-byte header) and
# GraphicsMagick (108-byte header) write convert through bmpf to PNG with their
# alpha, and the 32-bit bitmaps bmpf writes read in both with the source's
# alpha, or opaque when the source has none.
source "$(dirname "$0")/lib/common.bash"
require_pillow
magick=/usr/bin/convert
[ -x "$magick" ] && "$magick" -version 2>/dev/null | grep -q ImageMagick ||
  skip "ImageMagick's convert is not installed"
command -v gm >/dev/null || skip "GraphicsMagick's gm is not installed"

# A source with every kind of alpha (0, partial, 255) at an odd width, and an
# opaque one.
"$PEER_PYTHON" - "$work" <<'PY'
import sys
from PIL import Image
work = sys.argv[1]
im = Image.new("RGBA", (13, 7))
for y in range(7):
    for x in range(13):
        im.putpixel((x, y), (x * 19, y * 36, 200 - x * 7, (x * 23 + y * 40) % 256 if x else 255))
im.putpixel((0, 0), (10, 20, 30, 0))
im.save(f"{work}/alpha.png")
im.convert("RGB").save(f"{work}/opaque.png")
PY

# Written by the peers, read by bmpf.
"$magick" "$work/alpha.png" "$work/magick.bmp"
gm convert "$work/alpha.png" "$work/gm.bmp"
for writer in magick gm; do
  header=$(od -An -tu4 -j14 -N4 "$work/$writer.bmp" | tr -d ' ')
  [ "$header" -gt 40 ] || fail "$writer wrote a $header-byte header, not a V4 or V5 one"
  bmpf_ok convert "$work/$writer.bmp" "$work/$writer.png" >/dev/null &&
    same_pixels "$work/$writer.png" "$work/alpha.png"
done

# Written by bmpf, read by the peers.
for source in alpha opaque; do
  bmpf_ok convert "$work/$source.png" "$work/$source.bmp" --bpp 32 >/dev/null || continue
  "$magick" "$work/$source.bmp" "PNG32:$work/$source.magick.png" || fail "ImageMagick: $source.bmp"
  gm convert "$work/$source.bmp" "PNG32:$work/$source.gm.png" || fail "GraphicsMagick: $source.bmp"
  for peer in magick gm; do
    same_pixels "$work/$source.$peer.png" "$work/$source.png"
  done
done

finish
