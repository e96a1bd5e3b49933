#!/usr/bin/env bash
# Bitmaps the filter refuses and the host reads itself: bit fields of many
# layouts (4-4-4-4, 1-5-5-5 with alpha, RGBA byte order in a 56-byte header,
# 10-10-10-2, runs in odd places, compression 6), 2-bit palettes, and bitmaps
# whose pixel data are a PNG or JPEG stream. bmpf converts each to PNG with
# the pixels the generator says (channels scaled exactly, a stream as Pillow
# decodes it), and info names the reader; ImageMagick, GraphicsMagick,
# gdk-pixbuf and Pillow read the bit-field files alike, each where it reads
# the layout at all (none of them reads 2-bit pixels, compression 6 or the
# streams).
source "$(dirname "$0")/lib/common.bash"
require_pillow
require_imagemagick
command -v gm >/dev/null || skip "GraphicsMagick's gm is not installed"
lib="$root/tests/scripts/lib"

"$PEER_PYTHON" "$lib/foreign_bmps.py" "$work" || fail "the generator failed"

# reader NAME: the reader info names for the file.
reader() { "$bmpf" info "$work/$1.bmp" | sed -n 's/^reader: *//p'; }

declare -A readers=(
  [argb4444]="host, bit fields" [argb1555]="host, bit fields" [rgba_bytes]="host, bit fields"
  [rgb10a2]="host, bit fields" [odd_places]="host, bit fields"
  [alpha_bitfields]="host, bit fields" [two_bit]="host, 2-bit palette"
  [png_stream]="host, PNG stream in a bitmap (libpng)"
  [jpeg_stream]="host, JPEG stream in a bitmap (libjpeg)")
for name in "${!readers[@]}"; do
  bmpf_ok convert "$work/$name.bmp" "$work/$name.png" >/dev/null
  got=$(reader "$name")
  [ "$got" = "${readers[$name]}" ] || fail "info names the reader of $name '$got'"
  # The peers that read the file at all write it as raw RGBA.
  "$magick" "$work/$name.bmp" -depth 8 "RGBA:$work/$name.magick.rgba" 2>/dev/null ||
    rm -f "$work/$name.magick.rgba"
  gm convert "$work/$name.bmp" -depth 8 "RGBA:$work/$name.gm.rgba" 2>/dev/null ||
    rm -f "$work/$name.gm.rgba"
done
"$PEER_PYTHON" "$lib/compare_foreign.py" "$work" || fail "the readings differ"

# A 2-bit picture written as a bitmap keeps its four colours, at 4 bits.
if bmpf_ok convert "$work/two_bit.bmp" "$work/two_bit_copy.bmp" >/dev/null &&
  bmpf_ok convert "$work/two_bit_copy.bmp" "$work/two_bit_copy.png" >/dev/null; then
  depth=$("$bmpf" info "$work/two_bit_copy.bmp" | sed -n 's/^bits per pixel: *//p')
  [ "$depth" = 4 ] || fail "a 2-bit picture was written at $depth bits"
  "$PEER_PYTHON" -c 'import sys
from PIL import Image
a, b = (list(Image.open(p).convert("RGBA").getdata()) for p in sys.argv[1:])
sys.exit(a != b)' "$work/two_bit.png" "$work/two_bit_copy.png" ||
    fail "the 4-bit copy of the 2-bit picture has other colours"
fi

# A file the filter takes stays the filter's.
bmpf_ok convert "$samples/windows24.bmp" "$work/windows24.png" >/dev/null
[ "$("$bmpf" info "$samples/windows24.bmp" | sed -n 's/^reader: *//p')" = filter ] ||
  fail "info does not name the filter as the reader of a plain bitmap"
finish
