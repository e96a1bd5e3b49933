#!/usr/bin/env bash
# --background COLOUR flattens transparency wherever a write drops it (24-bit,
# run-length and OS/2 bitmaps, icon pages below 32 bits) and leaves it where
# the file keeps it; --alpha-threshold N moves the AND mask's cut (128 when
# not given). Read back by Pillow, and ImageMagick for the bitmaps.
source "$(dirname "$0")/lib/common.bash"
require_pillow
require_imagemagick

# Green where transparent, a soft black shadow, a half-transparent red, a red
# of alpha 200 and an opaque blue: 5 columns of 4 rows.
"$PEER_PYTHON" - "$work" <<'PY'
import sys
from PIL import Image
im = Image.new("RGBA", (5, 4))
cells = [(0, 255, 0, 0), (0, 0, 0, 64), (200, 40, 40, 128), (200, 40, 40, 200), (20, 40, 220, 255)]
im.putdata([cells[x] for y in range(4) for x in range(5)])
im.save(f"{sys.argv[1]}/soft.png")
PY

# pixels FILE: each column's first pixel as Pillow reads it, RGBA.
pixels() {
  "$PEER_PYTHON" -c 'import sys
from PIL import Image
im = Image.open(sys.argv[1]).convert("RGBA")
print(" ".join("%d,%d,%d,%d" % im.getpixel((x, 0)) for x in range(5)))' "$1"
}
# Over white, c * a + 255 * (1 - a), rounded.
flat="255,255,255,255 191,191,191,255 227,147,147,255 212,86,86,255 20,40,220,255"
while read -r target options file; do
  bmpf_ok convert "$work/soft.png" --to "$target" ${options#none} --background white "$work/$file" >/dev/null
  got="$(pixels "$work/$file")"
  [ "$got" = "$flat" ] || fail "--background white to $target: $got, not $flat"
  magick_got="$("$magick" "$work/$file" -format '%[pixel:p{0,0}] %[pixel:p{1,0}]' info:)"
  [ "$magick_got" = "srgb(255,255,255) srgb(191,191,191)" ] ||
    fail "ImageMagick reads $target as $magick_got"
done <<EOF
bmp --bpp=24 flat.bmp
bmp-rle none flat.rle
os2 none flat_os2.bmp
EOF
# As today without it: the colours under the transparency show.
bmpf_ok convert "$work/soft.png" --to bmp --bpp 24 "$work/plain.bmp" >/dev/null 2>&1
got="$(pixels "$work/plain.bmp")"
[ "${got%% *}" = "0,255,0,255" ] || fail "a 24-bit bitmap without --background: $got"
# Where the file keeps alpha, nothing is flattened.
bmpf_ok convert "$work/soft.png" --bpp 32 --background white "$work/kept.bmp" >/dev/null
same_pixels "$work/kept.bmp" "$work/soft.png"
bmpf_ok convert "$work/soft.png" --background white "$work/kept.png" >/dev/null
same_pixels "$work/kept.png" "$work/soft.png"

# An 8-bit icon page: the pixels its mask shows are flattened, the hidden
# ones stay transparent; the cut moves with --alpha-threshold.
bmpf_ok convert "$work/soft.png" --bpp 8 --background white "$work/flat8.ico" >/dev/null
got="$(pixels "$work/flat8.ico")"
want="0,0,0,0 0,0,0,0 227,147,147,255 212,86,86,255 20,40,220,255"
[ "$got" = "$want" ] || fail "an 8-bit icon page over white: $got, not $want"
bmpf_ok convert "$work/soft.png" --bpp 8 --alpha-threshold 200 "$work/cut8.ico" >/dev/null
got="$(pixels "$work/cut8.ico")"
want="0,0,0,0 0,0,0,0 0,0,0,0 200,40,40,255 20,40,220,255"
[ "$got" = "$want" ] || fail "an 8-bit icon page cut at 200: $got, not $want"
bmpf_ok convert "$work/soft.png" --bpp 8 --alpha-threshold 50 "$work/cut50.ico" >/dev/null
got="$(pixels "$work/cut50.ico")"
want="0,0,0,255 200,40,40,255 200,40,40,255 20,40,220,255"
[ "${got#* }" = "$want" ] || fail "an 8-bit icon page cut at 50: $got, not ... $want"

# icon --legacy: the legacy pages flattened, the 32-bit page keeps its alpha;
# the 32-bit page's own AND mask is cut at the threshold too.
bmpf_ok icon "$work/legacy.ico" "$work/soft.png" --sizes 16 --legacy --background '#ffffff' \
  --alpha-threshold 200 --quiet >/dev/null
"$PEER_PYTHON" - "$work/legacy.ico" <<'PY' || fail "icon --legacy --background --alpha-threshold"
import struct, sys
d = open(sys.argv[1], "rb").read()
pages = []
for i in range(struct.unpack_from("<H", d, 4)[0]):
    w, h, _, _, _, bits, size, at = struct.unpack_from("<BBBBHHII", d, 6 + 16 * i)
    pages.append((bits, d[at:at + size]))
assert [b for b, _ in pages] == [32, 8, 4], [b for b, _ in pages]
# The 32-bit page: alpha kept in its pixels, its mask (after 16 rows of 64
# bytes, rows of 4 bytes from the bottom) hiding alpha below 200.
image = pages[0][1]
pixel = lambda x, y: image[40 + (15 - y) * 64 + 4 * x:40 + (15 - y) * 64 + 4 * x + 4]
mask = image[40 + 16 * 64:]
hidden = lambda x, y: (mask[(15 - y) * 4 + x // 8] >> (7 - x % 8)) & 1
alphas = [pixel(x, y)[3] for y in range(16) for x in range(16)]
assert any(0 < a < 255 for a in alphas), "the 32-bit page lost its alpha"
assert all(hidden(x, y) == (pixel(x, y)[3] < 200) for y in range(16) for x in range(16)), \
    "the 32-bit page's mask is not cut at 200"
PY
expect 2 "--alpha-threshold must lie between 1 and 255, not 0" convert "$work/soft.png" --alpha-threshold 0 "$work/x.ico"
expect 2 "--background takes #RRGGBB, #RGB, white, black" convert "$work/soft.png" --background nope "$work/x.bmp"
finish
