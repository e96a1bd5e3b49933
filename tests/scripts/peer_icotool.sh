#!/usr/bin/env bash
# Icons and cursors against icoutils' icotool: files made by `icotool -c` (every
# depth, 32-bit alpha, a PNG page, a cursor) load through bmpf with the pixels
# that `icotool -x` extracts; after bmpf's add-page and delete-page, `icotool
# -l` lists the pages that bmpf reports and `icotool -x` extracts the same
# pixels as bmpf.
source "$(dirname "$0")/lib/common.bash"
command -v icotool >/dev/null || skip "icoutils' icotool is not installed"
require_pillow
magick=/usr/bin/convert
[ -x "$magick" ] && "$magick" -version 2>/dev/null | grep -q ImageMagick ||
  skip "ImageMagick's convert is not installed (it makes the source pictures)"

# Sources: a 16-colour badge with transparent corners, a two-colour copy of it,
# an opaque 32 x 32 crop, and a 48 x 48 picture with graded alpha. Its alpha is
# either 0 or at least 128, where the AND mask that icotool derives and the
# alpha channel agree about which pixels show.
"$magick" "$samples/badge.ico[1]" PNG32:"$work/badge16.png"
"$magick" "$work/badge16.png" -colors 2 PNG32:"$work/two16.png"
"$magick" "$samples/windows_rle8.bmp" -crop 32x32+8+0 +repage "$work/rings32.png"
"$magick" -size 48x48 gradient:'#ff0000-#0000ff' \
  \( -size 48x48 gradient:'#ffffff-#808080' -rotate 90 -fill black -draw "rectangle 0,0 11,11" \) \
  -alpha off -compose CopyOpacity -composite PNG32:"$work/alpha48.png"

# icotool_pages FILE: "index width height depth" per page, from icotool -l.
icotool_pages() {
  icotool -l "$1" | sed -E 's/.*--index=([0-9]+) --width=([0-9]+) --height=([0-9]+) --bit-depth=([0-9]+).*/\1 \2 \3 \4/'
}

# bmpf_pages FILE: the same from bmpf info; a PNG page gives its depth as "png".
bmpf_pages() {
  local json
  json="$("$bmpf" info "$1" --json)" || return 1
  python3 -c 'import json, sys
for p in json.load(sys.stdin):
    print(p["pageNumber"], p["width"], p["height"], "png" if p["embeddedPng"] else p["bitsPerPixel"])' <<<"$json"
}

# same_as_icotool FILE: the page lists agree, and every page that bmpf
# converts to PNG has the pixels that icotool extracts.
same_as_icotool() {
  local file="$1" name
  name="$(basename "$file")"
  local ours theirs
  ours="$(bmpf_pages "$file")" || { fail "bmpf cannot list $name"; return; }
  theirs="$(icotool_pages "$file")"
  # icotool names the depth of a PNG page by its pixels; bmpf says "png".
  [ "$(awk '{print $1, $2, $3}' <<<"$ours")" = "$(awk '{print $1, $2, $3}' <<<"$theirs")" ] ||
    fail "$name: bmpf lists \"$ours\", icotool \"$theirs\""
  while read -r index width height depth; do
    [ "$depth" = png ] || grep -qx "$index $width $height $depth" <<<"$theirs" ||
      fail "$name page $index: bmpf says $depth bits per pixel, icotool \"$theirs\""
    rm -rf "$work/x" && mkdir "$work/x"
    icotool -x -i "$index" -o "$work/x" "$file" || { fail "icotool cannot extract $name page $index"; continue; }
    bmpf_ok convert "$file" "$work/page.png" --page "$index" >/dev/null || continue
    same_pixels "$work/page.png" "$work/x/"*.png
  done <<<"$ours"
}

# Files made by icotool.
icotool -c -o "$work/auto.ico" "$work/badge16.png" "$work/rings32.png"
icotool -c -b 1 -o "$work/one.ico" "$work/two16.png"
icotool -c -b 8 -o "$work/eight.ico" "$work/badge16.png" "$work/rings32.png"
icotool -c -b 24 -o "$work/true.ico" "$work/rings32.png" "$work/badge16.png"
icotool -c -b 32 -o "$work/alpha.ico" "$work/alpha48.png" "$work/badge16.png"
icotool -c -o "$work/withpng.ico" "$work/badge16.png" -r "$work/alpha48.png"
icotool -c --cursor -X 3 -Y 5 -o "$work/pointer.cur" "$work/rings32.png"
for file in auto.ico one.ico eight.ico true.ico alpha.ico withpng.ico pointer.cur; do
  same_as_icotool "$work/$file"
done

# Files edited by bmpf: built page by page, one replaced, two deleted.
icon="$work/built.ico"
for step in "$samples/badge.ico --page 3" "$work/badge16.png --at 1 --bpp 4" \
  "$work/rings32.png --bpp 24" "$work/two16.png --at 2 --bpp 1" \
  "$samples/os2_core.bmp --at end" "$samples/pointer.cur --replace 3" \
  "$work/withpng.ico --page 2 --at 1"; do
  read -r -a words <<<"$step"
  bmpf_ok add-page "$icon" "${words[@]}" >/dev/null
done
same_as_icotool "$icon"
bmpf_ok delete-page "$icon" 1 >/dev/null
bmpf_ok delete-page "$icon" 5 >/dev/null
same_as_icotool "$icon"
[ "$(icotool -l "$icon" | wc -l)" -eq 5 ] || fail "built.ico does not have 5 pages after two deletions"

cursor="$work/built.cur"
bmpf_ok add-page "$cursor" "$work/rings32.png" --bpp 8 >/dev/null
bmpf_ok add-page "$cursor" "$samples/badge.ico" --page 1 >/dev/null
same_as_icotool "$cursor"
icotool -l "$cursor" | grep -q -- "--cursor --index=2" || fail "built.cur is not listed as a cursor"

finish
