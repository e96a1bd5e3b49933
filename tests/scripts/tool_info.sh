#!/usr/bin/env bash
# `bmpf info` on every sample: the figures of each file and page, as text and
# as JSON; a page that holds a PNG.
source "$(dirname "$0")/lib/common.bash"

# file page format width height bpp compression view order xdpi ydpi imageSize
# ("-" for a resolution the file does not hold, which stays as the host set it)
expected="
windows24.bmp    1 6  40 30 24 none       4 1 72  72  3600
windows_rle8.bmp 1 84 48 32 8  Run_Length 4 0 96  96  1536
os2_core.bmp     1 14 24 20 4  none       4 0 -   -   240
os2_v2.bmp       1 74 30 20 8  none       4 0 300 300 640
os2_array.bmp    1 14 20 16 4  none       4 0 -   -   192
badge.ico        1 91 16 16 1  none       4 0 -   -   64
badge.ico        2 91 16 16 4  none       4 0 -   -   128
badge.ico        3 91 32 32 8  none       4 0 -   -   1024
badge.ico        4 91 32 32 24 none       4 1 -   -   3072
pointer.cur      1 92 32 32 4  none       4 0 -   -   512
"
while read -r file page format width height bpp compression view order xdpi ydpi size; do
  [ -n "$file" ] || continue
  json="$(bmpf_ok info "$samples/$file" --page "$page" --json)" || continue
  what="$file page $page"
  json_check "$json" "d['format'] == $format and d['width'] == $width and d['height'] == $height" "$what"
  json_check "$json" "d['bitsPerPixel'] == $bpp and d['imageSize'] == $size" "$what"
  json_check "$json" "d['compressionName'] == '${compression/_/ }'" "$what"
  json_check "$json" "d['viewPerspective'] == $view and d['order'] == $order" "$what"
  json_check "$json" "d['pageNumber'] == $page and d['embeddedPng'] is False" "$what"
  [ "$xdpi" = - ] || json_check "$json" "(d['xResolution'], d['yResolution']) == ($xdpi, $ydpi)" "$what"
done <<<"$expected"

# Names beside the codes, and what the codes leave out: the reader, the file's
# size, whether the pixels carry alpha, the palette's entries.
# file page paletteSize hasAlpha viewPerspectiveName orderName
named="
windows24.bmp    1 0  False bottom-left colour_values
windows_rle8.bmp 1 32 False bottom-left palette_indices
os2_core.bmp     1 16 False bottom-left palette_indices
badge.ico        3 256 False bottom-left palette_indices
logo-48.png      1 0  True  -           -
"
while read -r file page palette alpha view order; do
  [ -n "$file" ] || continue
  json="$(bmpf_ok info "$samples/$file" --page "$page" --json)" || continue
  what="$file page $page"
  bytes=$(stat -c %s "$samples/$file")
  json_check "$json" "d['fileBytes'] == $bytes and d['paletteSize'] == $palette and d['hasAlpha'] is $alpha" "$what"
  json_check "$json" "d['reader'] == ('png' if d['pngFile'] else 'filter')" "$what"
  [ "$view" = - ] ||
    json_check "$json" "(d['viewPerspectiveName'], d['orderName']) == ('$view', '${order/_/ }')" "$what"
done <<<"$named"
json="$(bmpf_ok info "$samples/logo-48.png" --json)" &&
  json_check "$json" "d['bitsPerPixel'] == 32" "logo-48.png"
# The first bitmap of an OS/2 bitmap array says that it is one.
json="$(bmpf_ok info "$samples/os2_array.bmp" --json)" &&
  json_check "$json" "d['bitmapArray'] and d['formatName'] == 'OS/2 bitmap array, first bitmap: OS/2 1.x bitmap' and d['format'] == 14" "os2_array.bmp"
json="$(bmpf_ok info "$samples/os2_core.bmp" --json)" &&
  json_check "$json" "not d['bitmapArray'] and d['formatName'] == 'OS/2 1.x bitmap'" "os2_core.bmp"

# Without --page an icon gives an array of every page; other files one object.
json="$(bmpf_ok info "$samples/badge.ico" --json)" &&
  json_check "$json" "[(p['pageNumber'], p['totalPages'], p['width']) for p in d] == [(1, 4, 16), (2, 4, 16), (3, 4, 32), (4, 4, 32)]" "pages of badge.ico"
json="$(bmpf_ok info "$samples/windows24.bmp" --json)" &&
  json_check "$json" "d['formatName'] == 'Windows bitmap' and (d['pageNumber'], d['totalPages']) == (1, 1)" "windows24.bmp"

# The text form: one "name: value" line per field, a blank line between pages.
text="$(bmpf_ok info "$samples/windows_rle8.bmp")"
for line in "format: *Windows bitmap, run-length encoded (84)" "width: *48" "height: *32" \
  "bits per pixel: *8" "compression: *Run Length" "view: *bottom-left .*" "resolution: *96 x 96 dpi" \
  "image size: *1536 bytes" "page: *1 of 1"; do
  grep -qx "$line" <<<"$text" || fail "info windows_rle8.bmp has no line matching \"$line\": $text"
done
text="$(bmpf_ok info "$samples/badge.ico" --long)"
[ "$(grep -c '^page:' <<<"$text")" -eq 4 ] || fail "info --long badge.ico does not list 4 pages: $text"
[ "$(grep -c '^$' <<<"$text")" -eq 3 ] || fail "info --long badge.ico does not separate its pages: $text"
# A file of several pages is a line a page by default, as --brief gives it;
# one page asked for is its record.
text="$(bmpf_ok info "$samples/badge.ico")"
[ "$text" = "$(bmpf_ok info --brief "$samples/badge.ico")" ] && [ "$(wc -l <<<"$text")" -eq 4 ] ||
  fail "info badge.ico is not a line a page: $text"
grep -q '^page: *3 of 4$' <<<"$(bmpf_ok info "$samples/badge.ico" --page 3)" ||
  fail "info --page 3 is not the page's record"
grep -q '^page: *1 of 1$' <<<"$(bmpf_ok info "$samples/pointer.cur")" ||
  fail "a cursor of one page is not its record"
expect 2 "give --long or --json, not both" info "$samples/badge.ico" --long --json

# An icon whose second page is a PNG stream: the page is reported, not refused.
bmpf_ok convert "$samples/windows24.bmp" "$work/picture.png" >/dev/null
python3 - "$samples/pointer.cur" "$work/picture.png" "$work/mixed.ico" <<'PY'
import struct, sys
cur = open(sys.argv[1], "rb").read()
png = open(sys.argv[2], "rb").read()
bitmap = cur[22:]  # the cursor's one image: header, palette, rows, mask
entries = struct.pack("<BBBBHHII", 32, 32, 16, 0, 1, 4, len(bitmap), 38)
entries += struct.pack("<BBBBHHII", 40, 30, 0, 0, 1, 32, len(png), 38 + len(bitmap))
open(sys.argv[3], "wb").write(struct.pack("<HHH", 0, 1, 2) + entries + bitmap + png)
PY
json="$(bmpf_ok info "$work/mixed.ico" --json)" &&
  json_check "$json" "[p['embeddedPng'] for p in d] == [False, True] and (d[1]['width'], d[1]['height'], d[1]['format']) == (40, 30, 91)" "icon with a PNG page"
text="$(bmpf_ok info "$work/mixed.ico" --page 2)"
grep -q "embedded PNG" <<<"$text" || fail "info of a PNG page does not say so: $text"

# A page that cannot be described is named on a line of its own, and the
# others are still shown: here page 2's bitmap header has a size no header
# has, and page 3 begins as a PNG stream whose header chunk is cut short.
python3 "$root/tests/scripts/lib/make_icon.py" "$work/broken.ico" 3 16
python3 - "$work/broken.ico" <<'PY'
import struct, sys
path = sys.argv[1]
data = bytearray(open(path, "rb").read())
entry = lambda k: struct.unpack_from("<BBBBHHII", data, 6 + 16 * k)
struct.pack_into("<I", data, entry(1)[7], 7)
size, offset = entry(2)[6], entry(2)[7]
data[offset:offset + size] = (b"\x89PNG\r\n\x1a\n" + b"\x00\x00\x00\x0dIHDR").ljust(size, b"\x00")
open(path, "wb").write(data)
PY
"$bmpf" info "$work/broken.ico" --json >"$work/stdout" 2>"$work/stderr"
status=$?
[ "$status" -eq 1 ] || fail "info of an icon with broken pages exited $status, not 1"
json_check "$(cat "$work/stdout")" "[p['pageNumber'] for p in d] == [1]" "the page that can be described"
grep -q "broken\.ico page 2: " "$work/stderr" || fail "page 2 is not named as broken: $(cat "$work/stderr")"
grep -q "broken\.ico page 3: cannot read the PNG file" "$work/stderr" ||
  fail "page 3 is not named as an unreadable PNG: $(cat "$work/stderr")"
# Reading the broken page names it as the API does (api_safety_test's
# ReadFailuresNameThePage): the same line from every face.
"$bmpf" convert "$work/broken.ico" "$work/page2.png" --page 2 2>"$work/stderr"
[ "$(cat "$work/stderr")" = "bmpf: $work/broken.ico, page 2: the file's header cannot be described" ] ||
  fail "a read failure of page 2 says: $(cat "$work/stderr")"

finish
