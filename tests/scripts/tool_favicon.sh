#!/usr/bin/env bash
# bmpf favicon DIR SOURCE: favicon.ico of 16, 32 and 48 as icon --sizes
# favicon makes it, an opaque 180-pixel apple-touch-icon.png flattened onto
# --background, icon-192.png and icon-512.png (an SVG drawn at each), a
# manifest that names them, and the HTML lines; read by Pillow, ImageMagick
# and gdk-pixbuf.
source "$(dirname "$0")/lib/common.bash"
require_pillow
require_imagemagick
require_pixbuf

logo="$samples/logo-256.png"
html="$(bmpf_ok favicon "$work/site" "$logo")"
want='<link rel="icon" href="/favicon.ico" sizes="48x48">
<link rel="apple-touch-icon" href="/apple-touch-icon.png">
<link rel="manifest" href="/site.webmanifest">'
[ "$html" = "$want" ] || fail "favicon prints: $html"

# The icon is the icon verb's, byte for byte.
bmpf_ok icon "$work/icon.ico" "$logo" --sizes favicon --quiet >/dev/null
cmp -s "$work/icon.ico" "$work/site/favicon.ico" || fail "favicon.ico is not icon --sizes favicon's"

"$PEER_PYTHON" - "$work/site" "$magick" <<'PY' || fail "the peers read another favicon set"
import json, subprocess, sys
import gi
gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf
from PIL import Image
site, magick = sys.argv[1], sys.argv[2]
ico = Image.open(f"{site}/favicon.ico")
assert sorted(ico.info["sizes"]) == [(16, 16), (32, 32), (48, 48)], ico.info["sizes"]
magick_sizes = subprocess.run([magick, f"{site}/favicon.ico", "-format", "%wx%h ", "info:"],
                              capture_output=True, text=True, check=True).stdout.split()
assert magick_sizes == ["16x16", "32x32", "48x48"], magick_sizes
for name, side in [("apple-touch-icon.png", 180), ("icon-192.png", 192), ("icon-512.png", 512)]:
    im = Image.open(f"{site}/{name}")
    assert im.size == (side, side), (name, im.size)
    pixbuf = GdkPixbuf.Pixbuf.new_from_file(f"{site}/{name}")
    assert (pixbuf.get_width(), pixbuf.get_height()) == (side, side), name
    identify = subprocess.run([magick, f"{site}/{name}", "-format", "%wx%h", "info:"],
                              capture_output=True, text=True, check=True).stdout
    assert identify == f"{side}x{side}", (name, identify)
touch = Image.open(f"{site}/apple-touch-icon.png").convert("RGBA")
assert all(a == 255 for a in touch.getdata(3)), "the touch icon is not opaque"
big = Image.open(f"{site}/icon-512.png").convert("RGBA")
assert any(a < 255 for a in big.getdata(3)), "icon-512 lost the logo's transparency"
manifest = json.load(open(f"{site}/site.webmanifest"))
assert [(i["src"], i["sizes"], i["type"]) for i in manifest["icons"]] == [
    ("/icon-192.png", "192x192", "image/png"), ("/icon-512.png", "512x512", "image/png")], manifest
PY

# The touch icon over the background asked for: a corner the logo leaves
# transparent shows it; the 192 and 512 are the logo resampled as
# convert --fit resamples it.
bmpf_ok favicon "$work/red" "$logo" --background '#f00' >/dev/null
"$PEER_PYTHON" - "$work" "$logo" <<'PY' || fail "the touch icon is not flattened onto the background"
import sys
from PIL import Image
w, logo = sys.argv[1], sys.argv[2]
if Image.open(logo).convert("RGBA").getpixel((0, 0))[3] == 0:
    assert Image.open(f"{w}/red/apple-touch-icon.png").convert("RGB").getpixel((0, 0)) == (255, 0, 0)
PY
for side in 192 512; do
  bmpf_ok convert "$logo" --fit "$side" "$work/fit$side.png" >/dev/null
  same_pixels "$work/site/icon-$side.png" "$work/fit$side.png"
done

# An SVG is drawn at 512, as librsvg draws it for gdk-pixbuf.
cat >"$work/dot.svg" <<'SVG'
<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24"><circle cx="12" cy="12" r="9" fill="none" stroke="#a02040" stroke-width="0.5"/></svg>
SVG
bmpf_ok favicon "$work/svg" "$work/dot.svg" >/dev/null
"$PEER_PYTHON" -c 'import sys, gi
gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf
GdkPixbuf.Pixbuf.new_from_file_at_size(sys.argv[1], 512, 512).savev(sys.argv[2], "png", [], [])' \
  "$work/dot.svg" "$work/dot512.png"
same_pixels "$work/svg/icon-512.png" "$work/dot512.png" --tolerance 1

expect 2 "--background takes #RRGGBB, #RGB, white" favicon "$work/x" "$logo" --background mauve
expect 1 "none.png: no such file" favicon "$work/x" "$work/none.png"
[ ! -e "$work/x" ] || fail "a refused favicon made its folder"
finish
