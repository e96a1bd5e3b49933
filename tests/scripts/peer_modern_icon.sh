#!/usr/bin/env bash
# A current multi-size icon made by bmpf from PNGs with alpha: 16 and 32 pixels
# as bitmap pages (8 and 24 bits, mask at the 128 threshold), 48 and 256 pixels
# as PNG pages. icotool lists it with those sizes and depths; each page, read
# by icotool, ImageMagick, Pillow and gdk-pixbuf, has the source's RGBA (alpha
# exact on PNG pages, the mask exact at 128 on bitmap pages, colours exact
# where a pixel shows, and colour 0 where a bitmap page's mask hides it). The
# file then goes through replace, insert and delete, and is checked after each.
source "$(dirname "$0")/lib/common.bash"
require_pillow
command -v icotool >/dev/null || skip "icoutils' icotool is not installed"
magick=/usr/bin/convert
[ -x "$magick" ] && "$magick" -version 2>/dev/null | grep -q ImageMagick ||
  skip "ImageMagick's convert is not installed"
"$PEER_PYTHON" -c 'import gi; gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf' 2>/dev/null ||
  skip "gdk-pixbuf's Python bindings (python3-gi, gir1.2-gdkpixbuf-2.0) are not installed"
check_icon="$root/tests/scripts/lib/check_icon.py"

# Sources: a round badge with a soft edge (every alpha level), 16 colour levels
# per channel so that the 16-pixel page fits 8 bits.
"$PEER_PYTHON" - "$work" <<'PY'
import math, sys
from PIL import Image
for n in (16, 32, 48, 256):
    im = Image.new("RGBA", (n, n))
    for y in range(n):
        for x in range(n):
            d = math.hypot(x - n / 2 + 0.5, y - n / 2 + 0.5) / (n / 2)
            a = 255 if d < 0.7 else 0 if d > 1 else round(255 * (1 - d) / 0.3)
            im.putpixel((x, y), (x * 16 // n * 17, y * 16 // n * 17, 150, a))
    im.save(f"{sys.argv[1]}/s{n}.png")
PY

icon="$work/app.ico"
bmpf_ok add-page "$icon" "$work/s16.png" --bpp 8 >/dev/null
bmpf_ok add-page "$icon" "$work/s32.png" --bpp 24 >/dev/null
bmpf_ok add-page "$icon" "$work/s48.png" >/dev/null
bmpf_ok add-page "$icon" "$work/s256.png" >/dev/null

# check STEP PAGES: PAGES lists, in directory order, SOURCE:KIND with KIND bmp
# or png; icotool's listing and every peer's pixels must agree.
check() {
  local step="$1" listing
  shift
  listing="$(icotool -l "$icon" 2>&1)" || { fail "$step: icotool -l fails: $listing"; return; }
  grep -q garbage <<<"$listing" && fail "$step: icotool finds garbage: $listing"
  "$PEER_PYTHON" "$check_icon" "$icon" "$work" "$magick" <<<"$listing" "$@" ||
    fail "$step: the pages differ from their sources"
}
check "made" s16:bmp8 s32:bmp24 s48:png s256:png

# Page operations on the mixed file.
bmpf_ok add-page "$icon" "$work/s48.png" --replace 1 >/dev/null
check "bitmap page replaced by a PNG page" s48:png s32:bmp24 s48:png s256:png
bmpf_ok add-page "$icon" "$work/s16.png" --replace 3 --bpp 24 >/dev/null
check "PNG page replaced by a bitmap page" s48:png s32:bmp24 s16:bmp24 s256:png
bmpf_ok add-page "$icon" "$work/s32.png" --at 2 --png >/dev/null
check "PNG page inserted" s48:png s32:png s32:bmp24 s16:bmp24 s256:png
bmpf_ok delete-page "$icon" 1 >/dev/null
check "PNG page deleted" s32:png s32:bmp24 s16:bmp24 s256:png
bmpf_ok delete-page "$icon" 3 >/dev/null
check "bitmap page deleted" s32:png s32:bmp24 s256:png

# An embedded PNG page comes out byte for byte as stored.
bmpf_ok convert "$icon" "$work/page3.png" --page 3 >/dev/null &&
  "$PEER_PYTHON" - "$icon" "$work/page3.png" <<'PY' || fail "convert --page 3 is not the stored PNG"
import struct, sys
data = open(sys.argv[1], "rb").read()
size, offset = struct.unpack_from("<II", data, 6 + 16 * 2 + 8)
sys.exit(0 if data[offset:offset + size] == open(sys.argv[2], "rb").read() else 1)
PY

finish
