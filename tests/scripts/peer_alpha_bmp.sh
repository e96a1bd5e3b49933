#!/usr/bin/env bash
# Bitmaps with bit fields. 32-bit bitmaps with alpha that ImageMagick (124-byte
# header) and GraphicsMagick (108-byte header) write convert through bmpf to
# PNG with their alpha. A source with transparency becomes, by default or at
# --bpp 32, a 32-bit bitmap with an alpha mask in a V5 header, which bmpf,
# ImageMagick, GraphicsMagick, Pillow, OpenCV and gdk-pixbuf read with the
# source's alpha; --bpp 24 drops it with a note; an opaque source keeps 24
# bits. --masks 565 writes 5-6-5 bit fields, which every peer reads.
source "$(dirname "$0")/lib/common.bash"
require_pillow
"$PEER_PYTHON" -c 'import cv2' 2>/dev/null ||
  skip "OpenCV (Debian's python3-opencv for /usr/bin/python3) is not installed"
require_pixbuf
peers_read="$root/tests/scripts/lib/peers_read_bmp.py"
require_imagemagick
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
# Every level of each channel somewhere, for the 5-6-5 file.
ramp = Image.new("RGB", (256, 3))
for x in range(256):
    ramp.putpixel((x, 0), (x, 255 - x, x // 2))
    ramp.putpixel((x, 1), (255 - x, x, 128))
    ramp.putpixel((x, 2), (x // 3, x, 255 - x))
ramp.save(f"{work}/ramp.png")
PY

# header FILE: "SIZE BITS COMPRESSION MASKS..." of a bitmap's header.
header() {
  "$PEER_PYTHON" - "$1" <<'PY'
import struct, sys
d = open(sys.argv[1], "rb").read()
size, = struct.unpack_from("<I", d, 14)
bits, compression = struct.unpack_from("<HI", d, 28)
masks = struct.unpack_from("<4I" if size >= 56 else "<3I", d, 54) if compression == 3 else ()
print(size, bits, compression, *("%08X" % m for m in masks))
PY
}

# Written by the peers, read by bmpf.
"$magick" "$work/alpha.png" "$work/magick.bmp"
gm convert "$work/alpha.png" "$work/gm.bmp"
for writer in magick gm; do
  header=$(od -An -tu4 -j14 -N4 "$work/$writer.bmp" | tr -d ' ')
  [ "$header" -gt 40 ] || fail "$writer wrote a $header-byte header, not a V4 or V5 one"
  bmpf_ok convert "$work/$writer.bmp" "$work/$writer.png" >/dev/null &&
    same_pixels "$work/$writer.png" "$work/alpha.png"
done

# Written by bmpf, read by bmpf and by every peer: OUT SOURCE TOLERANCE HEADER
# ARGS..., HEADER as the header function prints it.
written_and_read() {
  local out="$work/$1.bmp" source="$work/$2.png" tolerance="$3" want="$4" got
  shift 4
  bmpf_ok convert "$source" "$out" "$@" >/dev/null || return
  got="$(header "$out")"
  [ "$got" = "$want" ] || fail "$out (${*:-by default}): header \"$got\", not \"$want\""
  "$magick" "$out" "PNG32:$out.magick.png" || fail "ImageMagick cannot read $out"
  gm convert "$out" "PNG32:$out.gm.png" || fail "GraphicsMagick cannot read $out"
  for peer in magick gm; do
    same_pixels "$out.$peer.png" "$source" --tolerance "$tolerance"
  done
  "$PEER_PYTHON" "$peers_read" "$out" "$source" "$tolerance" || fail "a peer misreads $out"
}
alpha_v5="124 32 3 00FF0000 0000FF00 000000FF FF000000"
written_and_read alpha alpha 0 "$alpha_v5"
written_and_read alpha32 alpha 0 "$alpha_v5" --bpp 32
written_and_read opaque opaque 0 "40 24 0"
written_and_read opaque32 opaque 0 "40 32 0" --bpp 32
# 5 and 6 bits a channel: each stored as the nearest of its 32 or 64 levels,
# within 4 of the source; readers that widen a field by shifting it (OpenCV,
# GraphicsMagick) lose up to 7 more. Masks read as 5-5-5 would be off by far
# more.
written_and_read ramp565 ramp 11 "40 16 3 0000F800 000007E0 0000001F" --masks 565

# bmpf reads its own files back: the alpha exact; 5-6-5 as 5-5-5, its
# green within 9 levels.
for file in alpha alpha32 opaque opaque32 ramp565; do
  bmpf_ok convert "$work/$file.bmp" "$work/$file.back.png" >/dev/null || continue
done
same_pixels "$work/alpha.back.png" "$work/alpha.png"
same_pixels "$work/alpha32.back.png" "$work/alpha.png"
same_pixels "$work/opaque32.back.png" "$work/opaque.png"
same_pixels "$work/ramp565.back.png" "$work/ramp.png" --tolerance 9

# --bpp 24 drops the alpha, and says so in one line.
"$bmpf" convert "$work/alpha.png" "$work/alpha24.bmp" --bpp 24 2>"$work/note" >/dev/null ||
  fail "convert --bpp 24 of a picture with alpha failed: $(cat "$work/note")"
grep -q "alpha24.bmp keeps no transparency" "$work/note" && [ "$(wc -l <"$work/note")" -eq 1 ] ||
  fail "--bpp 24 did not note the dropped alpha in one line: $(cat "$work/note")"
[ "$(header "$work/alpha24.bmp")" = "40 24 0" ] || fail "--bpp 24 wrote $(header "$work/alpha24.bmp")"
same_pixels "$work/alpha24.bmp" "$work/alpha.png" --ignore-alpha

finish
