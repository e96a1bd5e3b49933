#!/usr/bin/env bash
# Pages of 256 pixels at the depth asked for: `convert --bpp N` to an icon
# writes a bitmap page of N bits (1, 4, 8, 24), with --png-pages none too,
# where the page was a PNG stream (or a 32-bit bitmap) whatever was asked.
# icotool lists each page at its depth, and icotool, ImageMagick, Pillow and
# gdk-pixbuf read every page with the source's colours where its alpha
# shows (lib/check_icon.py); without --bpp the page stays a PNG stream.
source "$(dirname "$0")/lib/common.bash"
require_pillow
command -v icotool >/dev/null || skip "icoutils' icotool is not installed"
require_imagemagick
require_pixbuf
check_icon="$root/tests/scripts/lib/check_icon.py"

# 256 x 256 with a transparent corner and soft alpha along its edge: twelve
# colours, which 4 bits hold exactly; and black and white, which 1 bit holds.
"$PEER_PYTHON" - "$work" <<'PY'
import sys
from PIL import Image
w = sys.argv[1]
colours = [(200, 30, 30), (30, 200, 30), (30, 30, 200), (250, 250, 0), (0, 250, 250),
           (250, 0, 250), (128, 128, 128), (255, 255, 255), (90, 40, 10), (10, 90, 40),
           (40, 10, 90), (0, 0, 0)]
def alpha(x, y):
    return 0 if x + y < 96 else min(255, (x + y - 96) * 4)
im = Image.new("RGBA", (256, 256))
im.putdata([colours[(x // 32 + 3 * (y // 32)) % 12] + (alpha(x, y),)
            for y in range(256) for x in range(256)])
im.save(f"{w}/twelve.png")
bw = Image.new("RGBA", (256, 256))
bw.putdata([((255, 255, 255) if (x // 16 + y // 16) % 2 else (0, 0, 0)) + (alpha(x, y),)
            for y in range(256) for x in range(256)])
bw.save(f"{w}/bw.png")
PY

# Each icon as convert writes it, with the page icotool must list and every
# peer must read (lib/check_icon.py).
while read -r name source options; do
  # shellcheck disable=SC2086  # the options are words
  bmpf_ok convert "$work/${source%%:*}.png" "$work/$name.ico" $options >/dev/null
  listing="$(icotool -l "$work/$name.ico" 2>&1)" || fail "$name.ico: icotool -l fails: $listing"
  "$PEER_PYTHON" "$check_icon" "$work/$name.ico" "$work" "$magick" "$source" <<<"$listing" ||
    fail "$name.ico: the peers read another page"
done <<'CASES'
twelve4 twelve:bmp4 --bpp 4
twelve8 twelve:bmp8 --bpp 8
twelve24 twelve:bmp24 --bpp 24
bw1 bw:bmp1 --bpp 1
none8 twelve:bmp8 --bpp 8 --png-pages none
plain twelve:png
CASES
finish
