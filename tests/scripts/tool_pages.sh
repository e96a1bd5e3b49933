#!/usr/bin/env bash
# Building an icon with `bmpf add-page` and trimming it with `delete-page`:
# the page list after every step, and the pixels of the pages.
source "$(dirname "$0")/lib/common.bash"
require_pillow

icon="$work/sizes.ico"

# pages_are JSON EXPECTED: EXPECTED lists width x height / depth per page.
pages_are() {
  json_check "$1" "[f\"{p['width']}x{p['height']}/{p['bitsPerPixel']}\" for p in d] == '$2'.split()" "pages of $(basename "$icon")"
}
step() {
  local expected="$1" json
  shift
  json="$(bmpf_ok "$@" --json)" && pages_are "$json" "$expected"
}

# A missing file becomes a new icon with this one image.
step "40x30/8" add-page "$icon" "$samples/windows24.bmp" --bpp 8
step "32x32/8 40x30/8" add-page "$icon" "$samples/badge.ico" --page 3 --at 1
step "32x32/8 40x30/8 24x20/4" add-page "$icon" "$samples/os2_core.bmp"
step "32x32/8 40x30/8 16x16/1 24x20/4" add-page "$icon" "$samples/badge.ico" --page 1 --at 3
step "32x32/8 32x32/4 16x16/1 24x20/4" add-page "$icon" "$samples/pointer.cur" --replace 2
step "32x32/8 32x32/4 16x16/1 24x20/4 40x30/24" add-page "$icon" "$samples/windows24.bmp" --at end
step "32x32/4 16x16/1 24x20/4 40x30/24" delete-page "$icon" 1
step "32x32/4 16x16/1 24x20/4" delete-page "$icon" 4
json="$(bmpf_ok info "$icon" --json)" && json_check "$json" "all(p['format'] == 91 for p in d)" "icon kind"

# The pages hold the pixels of the images they were made from, mask included.
for pair in "1 pointer.cur 1" "2 badge.ico 1" "3 os2_core.bmp 1"; do
  read -r page file from <<<"$pair"
  bmpf_ok convert "$icon" "$work/page$page.png" --page "$page" >/dev/null
  bmpf_ok convert "$samples/$file" "$work/from$page.png" --page "$from" >/dev/null
  same_pixels "$work/page$page.png" "$work/from$page.png"
done

# The listing after an edit is info --brief's line a page; --quiet lists nothing.
listing="$(bmpf_ok add-page "$work/arrow.cur" "$samples/pointer.cur")"
[ "$listing" = "$(bmpf_ok info --brief "$work/arrow.cur")" ] || fail "add-page does not list the pages as info --brief does"
[ "$listing" = "$work/arrow.cur:1  32x32  4-bit  bitmap  palette 16  hot spot 2,3" ] ||
  fail "a new .cur file is not listed as a cursor page with its hot spot: $listing"
quiet="$(bmpf_ok add-page "$work/arrow.cur" "$samples/logo-48.png" --quiet)"
[ -z "$quiet" ] || fail "add-page --quiet printed: $quiet"
listing="$(bmpf_ok delete-page "$work/arrow.cur" 1)"
[ "$listing" = "$work/arrow.cur:1  48x48  32-bit  bitmap  palette 0  hot spot 0,0" ] ||
  fail "delete-page does not list the page left: $listing"

finish
