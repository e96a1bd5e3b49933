#!/usr/bin/env bash
# Icons and cursors against icoutils' icotool: files made by `icotool -c` (every
# depth, 32-bit alpha, a PNG page, a cursor) load through bmpf with the pixels
# that `icotool -x` extracts; after bmpf's add-page and delete-page, `icotool
# -l` lists the pages that bmpf reports and `icotool -x` extracts the same
# pixels as bmpf.
source "$(dirname "$0")/lib/common.bash"
command -v icotool >/dev/null || skip "icoutils' icotool is not installed"
require_pillow
require_imagemagick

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
  icotool -l "$1" 2>/dev/null | sed -E 's/.*--index=([0-9]+) --width=([0-9]+) --height=([0-9]+) --bit-depth=([0-9]+).*/\1 \2 \3 \4/'
}

# bmpf_pages FILE: the same from bmpf info; a PNG page gives its depth as "png".
bmpf_pages() {
  local json
  json="$("$bmpf" info "$1" --json)" || return 1
  python3 -c 'import json, sys
for p in json.load(sys.stdin):
    print(p["pageNumber"], p["width"], p["height"], "png" if p["embeddedPng"] else p["bitsPerPixel"])' <<<"$json"
}

# icotool_index FILE PAGE: icotool numbers the images in the order in which
# they lie in the file, whereas pages follow the directory; after an edit the
# two differ (a new image goes to the end of the file whatever its page).
icotool_index() {
  python3 -c 'import struct, sys
data = open(sys.argv[1], "rb").read()
count = struct.unpack_from("<H", data, 4)[0]
offsets = [struct.unpack_from("<I", data, 6 + 16 * k + 12)[0] for k in range(count)]
print(1 + sum(1 for o in set(offsets) if o < offsets[int(sys.argv[2]) - 1]))' "$1" "$2"
}

# same_as_icotool FILE: icotool lists as many images as bmpf has pages, each
# page is the image icotool lists in its place, and every page that bmpf
# converts to PNG has the pixels that icotool extracts for it.
same_as_icotool() {
  local file="$1" name ours theirs
  name="$(basename "$file")"
  ours="$(bmpf_pages "$file")" || { fail "bmpf cannot list $name"; return; }
  theirs="$(icotool_pages "$file")"
  # A compacted file holds no bytes that no entry names.
  icotool -l "$file" 2>&1 >/dev/null | grep -q garbage &&
    fail "$name: icotool finds garbage: $(icotool -l "$file" 2>&1 >/dev/null)"
  [ "$(wc -l <<<"$ours")" -eq "$(wc -l <<<"$theirs")" ] ||
    fail "$name: bmpf lists \"$ours\", icotool \"$theirs\""
  # Every image at once: icotool 0.32's -x -i misreads the images that lie
  # after a PNG image in the file (its own files too).
  rm -rf "$work/x" && mkdir "$work/x"
  icotool -x -o "$work/x" "$file" 2>/dev/null || fail "icotool cannot extract $name"
  while read -r page width height depth; do
    local index expected
    index="$(icotool_index "$file" "$page")"
    # icotool gives a PNG page the depth of its pixels; bmpf says "png".
    expected="$index $width $height $depth"
    [ "$depth" = png ] && expected="$index $width $height [0-9]+"
    grep -Eqx "$expected" <<<"$theirs" ||
      fail "$name page $page is ${width}x$height at $depth bits; icotool image $index differs: \"$theirs\""
    local extracted=("$work/x/"*_"${index}"_*.png)
    [ -e "${extracted[0]}" ] || { fail "icotool extracted no image $index of $name"; continue; }
    bmpf_ok convert "$file" "$work/page.png" --page "$page" >/dev/null || continue
    same_pixels "$work/page.png" "${extracted[0]}"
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
[ "$(icotool -l "$icon" 2>/dev/null | wc -l)" -eq 4 ] || fail "built.ico does not have 4 images after two deletions"

cursor="$work/built.cur"
bmpf_ok add-page "$cursor" "$work/rings32.png" --bpp 8 >/dev/null
bmpf_ok add-page "$cursor" "$samples/badge.ico" --page 1 >/dev/null
same_as_icotool "$cursor"
icotool -l "$cursor" 2>/dev/null | grep -q -- "--cursor --index=2" || fail "built.cur is not listed as a cursor"

# The filter's in-place result, kept with --keep-layout, has the replaced
# image's bytes still in it; the compacted file has not.
cp "$samples/badge.ico" "$work/kept.ico"
bmpf_ok add-page "$work/kept.ico" "$work/rings32.png" --replace 2 --keep-layout >/dev/null
icotool -l "$work/kept.ico" 2>&1 >/dev/null | grep -q garbage ||
  fail "--keep-layout did not keep the replaced image's bytes"

# Hot spots: kept by convert, set by --hotspot, kept for the other pages by
# add-page and delete-page, as icotool reads them.
hot_spots() {
  icotool -l "$1" 2>/dev/null | sed -E 's/.*--hotspot-x=([0-9]+) --hotspot-y=([0-9]+).*/\1,\2/' | paste -sd' '
}
expect_hot_spots() {
  local got
  got="$(hot_spots "$1")"
  [ "$got" = "$2" ] || fail "$(basename "$1"): hot spots are \"$got\", not \"$2\""
}
bmpf_ok convert "$work/pointer.cur" "$work/moved.cur" >/dev/null
expect_hot_spots "$work/moved.cur" "3,5"
bmpf_ok add-page "$work/moved.cur" "$work/badge16.png" --at 1 --hotspot 7,9 >/dev/null
bmpf_ok add-page "$work/moved.cur" "$work/pointer.cur" >/dev/null
expect_hot_spots "$work/moved.cur" "7,9 3,5 3,5"
bmpf_ok add-page "$work/moved.cur" "$work/rings32.png" --replace 2 >/dev/null
expect_hot_spots "$work/moved.cur" "7,9 3,5 3,5"
bmpf_ok delete-page "$work/moved.cur" 1 >/dev/null
expect_hot_spots "$work/moved.cur" "3,5 3,5"
bmpf_ok convert "$work/moved.cur" "$work/set.cur" --page 2 --hotspot 31,0 >/dev/null
expect_hot_spots "$work/set.cur" "31,0"
"$bmpf" add-page "$work/set.cur" "$work/badge16.png" --hotspot 16,0 >/dev/null 2>&1 &&
  fail "a hot spot outside the image was taken"
expect_hot_spots "$work/set.cur" "31,0"
json_check "$("$bmpf" info "$work/moved.cur" --json)" 'd[0]["hotSpot"] == {"x": 3, "y": 5}' \
  "info --json gives the hot spot"
"$bmpf" info "$work/moved.cur" --long | grep -q "^hot spot: *3, 5$" || fail "info does not show the hot spot"

finish
