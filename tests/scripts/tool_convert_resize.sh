#!/usr/bin/env bash
# convert --resize WxH and --fit N: the pixels are the library's resampler's
# (those of an icon page of that size), an SVG is drawn at the size asked,
# a cursor's hot spot moves with its pixels, and the peers read the results;
# convert to an icon from a picture above 256 gives the bmpf icon command.
source "$(dirname "$0")/lib/common.bash"
require_pillow
require_imagemagick
require_pixbuf

logo="$samples/logo-256.png"
"$PEER_PYTHON" - "$work" <<'PY'
import sys
from PIL import Image
w = sys.argv[1]
im = Image.new("RGBA", (300, 200))
im.putdata([(x * 255 // 299, y * 255 // 199, 90, 255 if (x // 20 + y // 20) % 2 else 120)
            for y in range(200) for x in range(300)])
im.save(f"{w}/wide.png")
PY
cat >"$work/badge.svg" <<'SVG'
<svg xmlns="http://www.w3.org/2000/svg" width="32" height="24" viewBox="0 0 32 24">
  <circle cx="16" cy="12" r="10" fill="none" stroke="#2050a0" stroke-width="0.5"/>
</svg>
SVG

# peer_size FILE: WxH as Pillow, ImageMagick and gdk-pixbuf read it, one
# line each.
peer_size() {
  "$PEER_PYTHON" - "$1" <<'PY'
import sys
import gi
gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf
from PIL import Image
print("%dx%d" % Image.open(sys.argv[1]).size)
pixbuf = GdkPixbuf.Pixbuf.new_from_file(sys.argv[1])
print("%dx%d" % (pixbuf.get_width(), pixbuf.get_height()))
PY
  [ $? -eq 0 ] || return 1
  "$magick" "$1[0]" -format '%wx%h\n' info:
}

# The sizes asked for, as every peer reads them.
while read -r source options want out; do
  # shellcheck disable=SC2086
  bmpf_ok convert "$source" ${options//,/ } "$work/$out" >/dev/null || continue
  got="$(peer_size "$work/$out" | sort -u | tr '\n' ' ')" || fail "a peer cannot read $out"
  [ "$got" = "$want " ] || fail "convert $options to $out: the peers read $got, not $want"
done <<EOF
$logo --fit=180 180x180 apple.png
$logo --fit=48 48x48 small.bmp
$work/wide.png --fit=150 150x100 wide150.png
$work/wide.png --fit=600 600x400 wide600.png
$work/wide.png --resize=64x20 64x20 squeezed.png
$work/wide.png --fit=256,--png-pages=none 256x171 wide.ico
$work/badge.svg --resize=512x384 512x384 badge512.png
EOF

# The same resampler as the icon maker's: a --fit page is the icon's page of
# that size, with the filter asked for too.
bmpf_ok icon "$work/logo.ico" "$logo" --sizes 48,180 --png-pages all --quiet >/dev/null
same_pixels "$work/apple.png" "$work/logo.ico" --frame-b 180x180
same_pixels "$work/small.bmp" "$work/logo.ico" --frame-b 48x48 --ignore-alpha
bmpf_ok convert "$logo" --fit 48 --resample mitchell "$work/m.png" >/dev/null
bmpf_ok icon "$work/m.ico" "$logo" --sizes 48 --png-pages all --resample mitchell --quiet >/dev/null
same_pixels "$work/m.png" "$work/m.ico"

# An SVG is drawn at the size, not enlarged from its own 32 x 24.
"$PEER_PYTHON" - "$work" <<'PY'
import sys
import gi
gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf
w = sys.argv[1]
GdkPixbuf.Pixbuf.new_from_file_at_size(f"{w}/badge.svg", 512, 384).savev(f"{w}/badge.pixbuf.png", "png", [], [])
PY
same_pixels "$work/badge512.png" "$work/badge.pixbuf.png" --tolerance 1

# A cursor's hot spot moves with its pixels: 2, 3 of 32 x 32 is 4, 6 of 64 x 64.
bmpf_ok convert "$samples/pointer.cur" --fit 64 "$work/pointer64.cur" >/dev/null
if command -v icotool >/dev/null; then
  icotool -l "$work/pointer64.cur" | grep -q -- "--width=64 --height=64 .*--hotspot-x=4 --hotspot-y=6" ||
    fail "the hot spot does not move with the pixels: $(icotool -l "$work/pointer64.cur")"
fi

# An icon of a picture above 256 is bmpf icon's job: the refusal says so.
expect 1 "big.ico: the image is 300 x 200 pixels; an icon holds at most 256 x 256 a page: bmpf icon .*big.ico .*wide.png makes one of every size from it \(or add --fit 256 for one page\)" \
  convert "$work/wide.png" "$work/big.ico"
[ ! -e "$work/big.ico" ] || fail "the refused icon was written"

expect 2 "--resize and --fit both give the size" convert "$logo" --fit 9 --resize 9x9 "$work/x.png"
expect 2 "--resample needs --resize or --fit" convert "$logo" --resample box "$work/x.png"
expect 2 "--resize takes WxH, such as 180x180, not 180" convert "$logo" --resize 180 "$work/x.png"
expect 2 "--resample takes box, triangle" convert "$logo" --fit 9 --resample sharp "$work/x.png"
finish
