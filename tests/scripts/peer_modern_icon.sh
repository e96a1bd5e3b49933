#!/usr/bin/env bash
# Current icons and cursors made by bmpf from pictures with soft alpha at 16,
# 24, 32, 48, 64, 128 and 256 pixels: by default the pages below 256 are
# 32-bit bitmaps with their alpha and a mask, the 256 page a PNG stream;
# --png-pages none and all, --png, and an explicit --bpp 8 or 24 (mask at 128)
# store them otherwise. icotool lists every page with its size and depth, and
# icotool, ImageMagick, Pillow and gdk-pixbuf (the whole file, as GTK programs
# open it, and each bitmap page) read each with the source's RGBA
# (lib/check_icon.py), and an icon made page by page too. A mixed file then goes
# through replace, insert and delete, and is checked after each.
source "$(dirname "$0")/lib/common.bash"
require_pillow
command -v icotool >/dev/null || skip "icoutils' icotool is not installed"
require_imagemagick
require_pixbuf
check_icon="$root/tests/scripts/lib/check_icon.py"
sizes="16 24 32 48 64 128 256"

# Sources: a round badge with a soft edge (every alpha level), 16 colour levels
# per channel so that the 16-pixel page fits 8 bits.
"$PEER_PYTHON" - "$work" $sizes <<'PY'
import math, sys
from PIL import Image
for n in map(int, sys.argv[2:]):
    im = Image.new("RGBA", (n, n))
    for y in range(n):
        for x in range(n):
            d = math.hypot(x - n / 2 + 0.5, y - n / 2 + 0.5) / (n / 2)
            a = 255 if d < 0.7 else 0 if d > 1 else round(255 * (1 - d) / 0.3)
            im.putpixel((x, y), (x * 16 // n * 17, y * 16 // n * 17, 150, a))
    im.save(f"{sys.argv[1]}/s{n}.png")
PY

# check FILE STEP PAGES: PAGES lists, in directory order, SOURCE:KIND with KIND
# png, bmp32 or bmpN; icotool's listing and every peer's pixels must agree.
check() {
  local file="$1" step="$2" listing
  shift 2
  listing="$(icotool -l "$file" 2>&1)" || { fail "$step: icotool -l fails: $listing"; return; }
  grep -q garbage <<<"$listing" && fail "$step: icotool finds garbage: $listing"
  "$PEER_PYTHON" "$check_icon" "$file" "$work" "$magick" <<<"$listing" "$@" ||
    fail "$step: the pages differ from their sources"
}

# Every size, as an icon and as a cursor, with the default storage.
for kind in ico cur; do
  for n in $sizes; do
    bmpf_ok add-page "$work/all-sizes.$kind" "$work/s$n.png" >/dev/null
  done
  check "$work/all-sizes.$kind" "every size ($kind)" s16:bmp32 s24:bmp32 s32:bmp32 s48:bmp32 \
    s64:bmp32 s128:bmp32 s256:png
done

# Pillow's cursor reader drops the alpha of a 32-bit page that does not lie
# right after a directory of one entry, in icotool's cursors too:
# check_icon.py holds it to the colours that show.
icotool -c --cursor -o "$work/icotool.cur" "$work/s16.png" "$work/s32.png"
"$PEER_PYTHON" -c 'import sys
from PIL import Image
sys.exit(Image.open(sys.argv[1]).mode != "RGB")' "$work/icotool.cur" ||
  fail "Pillow now reads icotool's 32-bit cursor with alpha: compare the alpha of cursors too"

# The other storage choices.
bmpf_ok convert "$work/s256.png" "$work/none.ico" --png-pages none >/dev/null
bmpf_ok add-page "$work/none.ico" "$work/s48.png" --png-pages none >/dev/null
check "$work/none.ico" "--png-pages none" s256:bmp32 s48:bmp32
bmpf_ok convert "$work/s16.png" "$work/png.cur" --png-pages all >/dev/null
bmpf_ok add-page "$work/png.cur" "$work/s48.png" --png >/dev/null
check "$work/png.cur" "--png-pages all and --png" s16:png s48:png
# A copied 32-bit page stays one.
bmpf_ok convert "$work/all-sizes.ico" "$work/copied.ico" --page 4 >/dev/null
check "$work/copied.ico" "a 32-bit page copied" s48:bmp32

# An icon made page by page from pictures and an icon page.
cp "$samples/logo-256.png" "$work/logo256.png"
cp "$samples/logo-48.png" "$work/logo48.png"
bmpf_ok convert "$samples/badge.ico" "$work/badge4.png" --page 4 >/dev/null
paged="$work/paged.ico"
bmpf_ok add-page "$paged" "$samples/logo-256.png" >/dev/null
bmpf_ok add-page "$paged" "$samples/logo-48.png" >/dev/null
bmpf_ok add-page "$paged" "$samples/badge.ico" --page 4 >/dev/null
check "$paged" "an icon made page by page" logo256:png logo48:bmp32 badge4:bmp24

# Page operations on a file of every kind of page.
icon="$work/app.ico"
bmpf_ok add-page "$icon" "$work/s16.png" --bpp 8 >/dev/null
bmpf_ok add-page "$icon" "$work/s32.png" --bpp 24 >/dev/null
bmpf_ok add-page "$icon" "$work/s48.png" >/dev/null
bmpf_ok add-page "$icon" "$work/s256.png" >/dev/null
check "$icon" "made" s16:bmp8 s32:bmp24 s48:bmp32 s256:png
bmpf_ok add-page "$icon" "$work/s48.png" --replace 1 --png >/dev/null
check "$icon" "bitmap page replaced by a PNG page" s48:png s32:bmp24 s48:bmp32 s256:png
bmpf_ok add-page "$icon" "$work/s16.png" --replace 3 --bpp 24 >/dev/null
check "$icon" "32-bit page replaced by a 24-bit page" s48:png s32:bmp24 s16:bmp24 s256:png
bmpf_ok add-page "$icon" "$work/s32.png" --at 2 >/dev/null
check "$icon" "32-bit page inserted" s48:png s32:bmp32 s32:bmp24 s16:bmp24 s256:png
bmpf_ok delete-page "$icon" 1 >/dev/null
check "$icon" "PNG page deleted" s32:bmp32 s32:bmp24 s16:bmp24 s256:png
bmpf_ok delete-page "$icon" 3 >/dev/null
check "$icon" "bitmap page deleted" s32:bmp32 s32:bmp24 s256:png

# An embedded PNG page comes out byte for byte as stored.
bmpf_ok convert "$icon" "$work/page3.png" --page 3 >/dev/null &&
  "$PEER_PYTHON" - "$icon" "$work/page3.png" <<'PY' || fail "convert --page 3 is not the stored PNG"
import struct, sys
data = open(sys.argv[1], "rb").read()
size, offset = struct.unpack_from("<II", data, 6 + 16 * 2 + 8)
sys.exit(0 if data[offset:offset + size] == open(sys.argv[2], "rb").read() else 1)
PY

finish
