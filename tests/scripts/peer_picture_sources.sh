#!/usr/bin/env bash
# JPEG, WebP, GIF and SVG files as sources of convert and icon: bmpf reads the
# pixels that Pillow (JPEG, WebP, GIF) and gdk-pixbuf's librsvg loader (SVG)
# read from them; a GIF gives its first frame on its canvas; an SVG icon's
# pages are drawn at their own sizes; the peers read the icons made; the
# codec libraries are loaded only for the files that need them, and a
# missing one is named.
source "$(dirname "$0")/lib/common.bash"
source "$(dirname "$0")/lib/icon_peers.bash"
require_pillow
require_imagemagick
require_pixbuf
command -v icotool >/dev/null || skip "icoutils' icotool is not installed"

"$PEER_PYTHON" - "$work" <<'PY'
import math, sys
from PIL import Image
w = sys.argv[1]
photo = Image.new("RGB", (300, 200))
photo.putdata([(x * 255 // 299, y * 255 // 199, (x * y) % 256) for y in range(200) for x in range(300)])
photo.save(f"{w}/photo.jpg", quality=90)
photo.convert("L").save(f"{w}/grey.jpg", quality=90)
soft = Image.new("RGBA", (120, 80))
soft.putdata([(200, x * 2, y * 3, max(0, min(255, round(255 * (1.3 - math.hypot((x - 60) / 60, (y - 40) / 40)) / 0.4))))
              for y in range(80) for x in range(120)])
soft.save(f"{w}/soft.webp", lossless=True)
soft.convert("RGB").save(f"{w}/lossy.webp", quality=80)
# Two frames: the first has a transparent colour; only it is read.
first = Image.new("P", (64, 48), 0)
first.putpalette([0, 0, 0, 255, 0, 0, 0, 0, 255] + [0] * 759)
first.paste(1, (8, 8, 40, 40))
first.paste(2, (30, 20, 60, 44))
second = Image.new("P", (64, 48), 2)
second.putpalette([0, 0, 0, 255, 0, 0, 0, 0, 255] + [0] * 759)
first.save(f"{w}/anim.gif", save_all=True, append_images=[second], transparency=0, interlace=True,
           optimize=False)
PY
# A first frame of 20 x 10 at 5, 4 on a 32 x 24 canvas.
"$magick" -size 20x10 xc:'#20a040' -set page 32x24+5+4 "$work/offset.gif"

# Thin lines on a 16-pixel design; its pages are drawn, never enlarged from
# one 16-pixel raster (which a resampling of it would blur).
cat >"$work/lines.svg" <<'SVG'
<?xml version="1.0" encoding="UTF-8"?>
<!-- thin lines on a 16-pixel design -->
<svg xmlns="http://www.w3.org/2000/svg" width="16" height="16" viewBox="0 0 16 16">
  <rect x="1.5" y="1.5" width="13" height="13" fill="#fff8e0" stroke="#203050" stroke-width="0.5"/>
  <path d="M3 12 L8 4 L13 12" fill="none" stroke="#c02020" stroke-width="0.75"/>
</svg>
SVG
# An SVG of no absolute size is drawn at its viewBox's.
sed 's/width="16" height="16" //; s/viewBox="0 0 16 16"/width="100%" viewBox="0 0 40 30"/' \
  "$work/lines.svg" >"$work/relative.svg"

# --- convert: the pixels the peers read -------------------------------------
for source in photo.jpg grey.jpg soft.webp lossy.webp anim.gif; do
  bmpf_ok convert "$work/$source" "$work/$source.png" >/dev/null
  same_pixels "$work/$source" "$work/$source.png"
done

bmpf_ok convert "$work/offset.gif" "$work/offset.gif.png" >/dev/null
"$PEER_PYTHON" - "$work" <<'PY' || fail "the first frame of a GIF is not read on its canvas"
import sys
from PIL import Image
w = sys.argv[1]
im = Image.open(f"{w}/offset.gif.png").convert("RGBA")
assert im.size == (32, 24), im.size
for y in range(24):
    for x in range(32):
        inside = 5 <= x < 25 and 4 <= y < 14
        want = (0x20, 0xa0, 0x40, 255) if inside else 0
        got = im.getpixel((x, y))
        assert (got == want) if inside else got[3] == 0, (x, y, got)
PY

# An SVG at its own size and the size of its viewBox, as librsvg draws it
# for gdk-pixbuf.
pixbuf_svg() {  # SVG SIDE-OR-0 PNG: gdk-pixbuf's drawing, at a size when SIDE > 0
  "$PEER_PYTHON" - "$@" <<'PY'
import sys
import gi
gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf
svg, side, out = sys.argv[1], int(sys.argv[2]), sys.argv[3]
pixbuf = (GdkPixbuf.Pixbuf.new_from_file_at_size(svg, side, side) if side
          else GdkPixbuf.Pixbuf.new_from_file(svg))
pixbuf.savev(out, "png", [], [])
PY
}
for svg in lines relative; do
  bmpf_ok convert "$work/$svg.svg" "$work/$svg.png" >/dev/null
  pixbuf_svg "$work/$svg.svg" 0 "$work/$svg.pixbuf.png"
  same_pixels "$work/$svg.png" "$work/$svg.pixbuf.png" --tolerance 1
done
size="$(bmpf_ok info --json "$work/relative.svg")"
json_check "$size" 'd["width"] == 40 and d["height"] == 30 and d["formatName"] == "SVG"' \
  "an SVG of relative size"

# --- icon: every page drawn at its size; the peers read the icons ----------
bmpf_ok icon "$work/lines.ico" "$work/lines.svg" --sizes 16,48,256 --quiet >/dev/null
check_icon_file "$work/lines.ico" p1:bmp32 p2:bmp32 p3:png
for side in 48 256; do
  pixbuf_svg "$work/lines.svg" "$side" "$work/lines-$side.pixbuf.png"
  same_pixels "$work/lines.ico" "$work/lines-$side.pixbuf.png" --frame-a "${side}x${side}" --tolerance 1
done

bmpf_ok icon "$work/photo.ico" "$work/photo.jpg" --sizes 16,32,256 --quiet >/dev/null
check_icon_file "$work/photo.ico" p1:bmp32 p2:bmp32 p3:png
bmpf_ok icon "$work/soft.ico" "$work/soft.webp" --sizes 16,32 --quiet >/dev/null
check_icon_file "$work/soft.ico" p1:bmp32 p2:bmp32

# --- codec libraries: loaded for the files that need them only --------------
libraries_loaded() {  # ARGS...: the codec libraries bmpf ARGS loads
  LD_DEBUG=files "$bmpf" "$@" 2>&1 >/dev/null | grep -o 'file=lib\(webp\|gif\|rsvg-2\)[^ ]*' |
    sort -u | tr '\n' ' '
}
loaded="$(libraries_loaded info "$samples/windows24.bmp")"
[ -z "$loaded" ] || fail "reading a bitmap loads $loaded"
loaded="$(libraries_loaded info "$work/soft.webp")"
[ "$loaded" = "file=libwebp.so.7 " ] || fail "reading a WebP loads \"$loaded\", not libwebp alone"
loaded="$(libraries_loaded convert "$work/anim.gif" "$work/gif.bmp")"
[ "$loaded" = "file=libgif.so.7 " ] || fail "reading a GIF loads \"$loaded\", not libgif alone"

# A codec library that cannot be loaded is named with its package.
mkdir "$work/broken" && : >"$work/broken/libgif.so.7"
LD_LIBRARY_PATH="$work/broken" "$bmpf" convert "$work/anim.gif" "$work/x.png" 2>"$work/err"
grep -q "anim.gif: .*libgif.so.7 cannot be loaded.*libgif7" "$work/err" ||
  fail "a missing libgif is not named: $(cat "$work/err")"
[ ! -e "$work/x.png" ] || fail "a picture that could not be read was written"

# Broken pictures are refused with the reason, and nothing is written.
head -c 200 "$work/photo.jpg" >"$work/cut.jpg"
head -c 40 "$work/soft.webp" >"$work/cut.webp"
printf '<svg xmlns="http://www.w3.org/2000/svg"><rect' >"$work/cut.svg"
expect 1 'cut.jpg: cannot decode the JPEG stream' convert "$work/cut.jpg" "$work/x.png"
expect 1 'cut.webp: cannot decode the picture' convert "$work/cut.webp" "$work/x.png"
expect 1 'cut.svg: cannot decode the picture' icon "$work/x.ico" "$work/cut.svg"
[ ! -e "$work/x.png" ] && [ ! -e "$work/x.ico" ] || fail "a broken picture was written"
finish
