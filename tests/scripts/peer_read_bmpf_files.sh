#!/usr/bin/env bash
# Files written by bmpf (Windows BMP at every depth, RLE4, RLE8, OS/2 1.x and
# 2.x, icons and cursors at every depth) open in Pillow, in ImageMagick and in
# gdk-pixbuf with the pixels that bmpf itself reads back, and with the
# source's pixels where the depth holds all of its colours.
source "$(dirname "$0")/lib/common.bash"
require_pillow
require_pixbuf
command -v icotool >/dev/null || skip "icoutils' icotool is not installed"
require_imagemagick

# Sources decoded by ImageMagick, odd widths for row padding; the icon page
# has transparent corners.
"$magick" "$samples/windows24.bmp" -crop 37x29+0+0 +repage "$work/sunset.png"
"$magick" "$samples/windows_rle8.bmp" -crop 45x31+1+1 +repage "$work/rings.png"
"$magick" "$samples/badge.ico[2]" "$work/badge.png"
"$magick" "$samples/os2_core.bmp" -crop 23x19+0+0 +repage "$work/stripes.png"
"$magick" "$samples/os2_core.bmp" "$work/stripes24.png"

# name source --to depth lossless tolerance peers, then checks on the file:
# format code and compression as bmpf info reports them. Colours at 16 bits
# have 5 bits, which decoders widen to 8 in slightly different ways. A known
# quirk of a peer narrows the peers of some cases: ImageMagick reads the
# palette after a 64-byte OS/2 2.x header as 3-byte entries; they are 4-byte
# entries there, as Pillow reads them. The odd-width RLE4 case matters to
# Pillow, which reads an absolute run of an odd pixel count one byte short:
# bmpf writes none. gdk-pixbuf reads every case.
cases="
bmp1      rings    bmp     1  no  0 both   6  none
bmp4      stripes  bmp     4  yes 0 both   6  none
bmp8      rings    bmp     8  yes 0 both   6  none
bmp16     sunset   bmp     16 no  8 both   6  none
bmp24     sunset   bmp     24 yes 0 both   6  none
bmp32     sunset   bmp     32 yes 0 both   6  none
rle4      stripes  bmp-rle 4  yes 0 both   84 Run_Length
rle4-even stripes24 bmp-rle 4 yes 0 both   84 Run_Length
rle8      rings    bmp-rle 8  yes 0 both   84 Run_Length
os2-1     rings    os2     1  no  0 both   14 none
os2-4     stripes  os2     4  yes 0 both   14 none
os2-8     rings    os2     8  yes 0 both   14 none
os2-24    sunset   os2     24 yes 0 both   14 none
os2v2-1   rings    os2v2   1  no  0 pillow 74 none
os2v2-4   stripes  os2v2   4  yes 0 pillow 74 none
os2v2-8   rings    os2v2   8  yes 0 pillow 74 none
os2v2-24  sunset   os2v2   24 yes 0 both   74 none
ico1      rings    ico     1  no  0 both   91 none
ico4      stripes  ico     4  yes 0 both   91 none
ico8      badge    ico     8  yes 0 both   91 none
ico24     badge    ico     24 yes 0 both   91 none
ico32     badge    ico     32 yes 0 both   91 none
cur1      rings    cur     1  no  0 both   92 none
cur4      stripes  cur     4  yes 0 both   92 none
cur8      rings    cur     8  yes 0 both   92 none
cur24     sunset   cur     24 yes 0 both   92 none
cur32     badge    cur     32 yes 0 both   92 none
"
pixbuf_list="$work/pixbuf.txt"
: >"$pixbuf_list"
while read -r name source target depth lossless tolerance peers format compression; do
  [ -n "$name" ] || continue
  file="$work/$name.$target"
  bmpf_ok convert "$work/$source.png" "$file" --to "$target" --bpp "$depth" >/dev/null || continue
  json="$(bmpf_ok info "$file" --page 1 --json)" &&
    json_check "$json" "d['format'] == $format and d['bitsPerPixel'] == $depth and d['compressionName'] == '${compression/_/ }'" "$name"
  bmpf_ok convert "$file" "$work/$name.bmpf.png" >/dev/null || continue
  echo "$file $work/$name.bmpf.png $tolerance" >>"$pixbuf_list"
  if [ "$peers" != pillow ]; then
    "$magick" "$file" "$work/$name.magick.png" 2>/dev/null || fail "ImageMagick cannot read $name"
    same_pixels "$work/$name.bmpf.png" "$work/$name.magick.png" --tolerance "$tolerance"
  fi
  if [ "$peers" != magick ]; then
    # Pillow's cursor reader does not apply the AND mask.
    alpha=()
    [ "$target" = cur ] && alpha=(--ignore-alpha)
    same_pixels "$work/$name.bmpf.png" "$file" --tolerance "$tolerance" "${alpha[@]}"
  fi
  [ "$lossless" = no ] || same_pixels "$work/$name.bmpf.png" "$work/$source.png"
done <<<"$cases"
"$PEER_PYTHON" "$root/tests/scripts/lib/pixbuf_same.py" "$pixbuf_list" || fail "gdk-pixbuf disagrees"

# gdk-pixbuf (2.42) reads no PNG pages of icons and cursors: it refuses an
# icon whose pages are all PNG streams, "Compressed icons are not supported",
# icotool's alike, although such pages are the format's own since Windows
# Vista. It is held to refusing bmpf's file exactly as it refuses icotool's:
# a file of bmpf's that it refused and icotool's that it read would be ours
# to mend.
for kind in ico cur; do
  bmpf_ok convert "$work/badge.png" "$work/png-page.$kind" --png-pages all >/dev/null || continue
  option=--icon
  [ "$kind" = cur ] && option=--cursor
  icotool -c "$option" -o "$work/icotool-png-page.$kind" --raw="$work/badge.png" ||
    { fail "icotool cannot write a $kind of a PNG page"; continue; }
  "$PEER_PYTHON" - "$work/png-page.$kind" "$work/icotool-png-page.$kind" <<'PY' ||
import sys

import gi

gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf, GLib  # noqa: E402


def refusal(path):
    try:
        GdkPixbuf.Pixbuf.new_from_file(path)
    except GLib.Error as error:
        return error.message.split(": ")[-1]
    return "read"


ours, theirs = refusal(sys.argv[1]), refusal(sys.argv[2])
if ours != theirs:
    sys.exit(f"gdk-pixbuf: {ours} (bmpf's file), {theirs} (icotool's)")
PY
    fail "gdk-pixbuf reads bmpf's $kind of a PNG page otherwise than icotool's"
done

finish
