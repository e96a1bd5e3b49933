#!/usr/bin/env bash
# `bmpf icon`: the sizes it makes, the source each size is made from, padding
# and cropping of pictures that are not square, the hot spot of a cursor at
# every size, which pages are PNG, and refusals that leave OUT as it was.
source "$(dirname "$0")/lib/common.bash"
require_pillow

# Sources: solid squares of 20 (green), 48 (a pattern) and 256 (red) pixels,
# and a 64 x 32 blue bar.
"$PEER_PYTHON" - "$work" <<'PY'
import sys
from PIL import Image
w = sys.argv[1]
Image.new("RGBA", (20, 20), (0, 200, 0, 255)).save(f"{w}/green20.png")
Image.new("RGBA", (256, 256), (220, 0, 0, 255)).save(f"{w}/red256.png")
Image.new("RGBA", (64, 32), (0, 0, 230, 255)).save(f"{w}/bar.png")
pattern = Image.new("RGBA", (48, 48))
pattern.putdata([(x * 5, y * 5, (x ^ y) * 4, 255 if (x + y) % 3 else 90) for y in range(48) for x in range(48)])
pattern.save(f"{w}/pattern48.png")
PY

# sides_are FILE "SIDE..."
sides_are() {
  local json
  json="$(bmpf_ok info "$1" --json)" &&
    json_check "$json" "[p['width'] for p in d] == [int(s) for s in '$2'.split()] and all(p['width'] == p['height'] for p in d)" "sizes of $(basename "$1")"
}

# Sizes: the Windows set by default, the named sets, a list in any order.
bmpf_ok icon "$work/default.ico" "$work/red256.png" --quiet >/dev/null
sides_are "$work/default.ico" "16 20 24 32 40 48 64 96 128 256"
bmpf_ok icon "$work/fav.ico" "$work/red256.png" --sizes favicon --quiet >/dev/null
sides_are "$work/fav.ico" "16 32 48"
bmpf_ok icon "$work/default.cur" "$work/red256.png" --quiet >/dev/null
sides_are "$work/default.cur" "32 48 64 96 128"
bmpf_ok icon "$work/list.ico" "$work/red256.png" --sizes 48,16,256,16 --quiet >/dev/null
sides_are "$work/list.ico" "16 48 256"

# The source of each size: the one of that size, copied exactly; else the
# smallest larger one; else the largest.
bmpf_ok icon "$work/mixed.ico" "$work/red256.png" "$work/green20.png" "$work/pattern48.png" \
  --sizes 16,20,32,48,64,256 --png-pages all --quiet >/dev/null
bmpf_ok extract "$work/mixed.ico" --out-dir "$work/mixed" >/dev/null
same_pixels "$work/mixed/mixed-4-48x48.png" "$work/pattern48.png"
same_pixels "$work/mixed/mixed-2-20x20.png" "$work/green20.png"
"$PEER_PYTHON" - "$work/mixed" <<'PY' || fail "the sizes are not made from the right sources"
import sys
from PIL import Image
def centre(name):
    im = Image.open(f"{sys.argv[1]}/{name}").convert("RGBA")
    return im.getpixel((im.width // 2, im.height // 2))
want = {"mixed-1-16x16.png": "green", "mixed-3-32x32.png": "pattern",
        "mixed-5-64x64.png": "red", "mixed-6-256x256.png": "red"}
for name, source in want.items():
    r, g, b, a = centre(name)
    kind = "green" if g > 150 and r < 50 else "red" if r > 150 and g < 50 else "pattern"
    if kind != source:
        print(f"{name} looks made from {kind}, not {source}: {(r, g, b, a)}")
        sys.exit(1)
PY

# By default, reducing averages areas and enlarging uses Catmull-Rom.
bmpf_ok icon "$work/both.ico" "$work/pattern48.png" --sizes 24,96 --png-pages all --quiet >/dev/null
bmpf_ok icon "$work/down.ico" "$work/pattern48.png" --sizes 24 --resample box --png-pages all --quiet >/dev/null
bmpf_ok icon "$work/up.ico" "$work/pattern48.png" --sizes 96 --resample catmull-rom --png-pages all --quiet >/dev/null
for pair in "1 down" "2 up"; do
  read -r page made <<<"$pair"
  bmpf_ok convert "$work/both.ico" "$work/both$page.png" --page "$page" >/dev/null
  bmpf_ok convert "$work/$made.ico" "$work/$made.png" >/dev/null
  same_pixels "$work/both$page.png" "$work/$made.png"
done
bmpf_ok icon "$work/up-box.ico" "$work/pattern48.png" --sizes 96 --resample box --png-pages all --quiet >/dev/null
cmp -s "$work/up.ico" "$work/up-box.ico" && fail "--resample box enlarges as catmull-rom does"

# A source that is not square: centred on transparency (a square of 64), or
# cropped (a square of 32); at those sizes the square is the page.
bmpf_ok icon "$work/pad.ico" "$work/bar.png" --sizes 64 --png-pages all --quiet >/dev/null
bmpf_ok icon "$work/crop.ico" "$work/bar.png" --sizes 32 --png-pages all --crop --quiet >/dev/null
for framing in pad crop; do
  bmpf_ok convert "$work/$framing.ico" "$work/$framing.png" >/dev/null
done
"$PEER_PYTHON" - "$work" <<'PY' || fail "padding or cropping of a bar"
import sys
from PIL import Image
w = sys.argv[1]
pad = Image.open(f"{w}/pad.png").convert("RGBA")
crop = Image.open(f"{w}/crop.png").convert("RGBA")
alpha_rows = [pad.getpixel((16, y))[3] for y in range(64)]
ok = alpha_rows[:16] == [0] * 16 and alpha_rows[48:] == [0] * 16 and set(alpha_rows[16:48]) == {255}
ok &= pad.getpixel((16, 16))[:3] == (0, 0, 230)
ok &= all(a == 255 for *_, a in crop.getdata()) and crop.getpixel((0, 0))[:3] == (0, 0, 230)
sys.exit(0 if ok else 1)
PY

# A cursor's hot spot, in pixels of the largest source, at the same place on
# every size and inside it: the bottom-right pixel of the 64 x 32 bar lies at
# 63,47 of its padded 64 x 64 square.
listing="$(bmpf_ok icon "$work/bar.cur" "$work/bar.png" --hotspot 63,31 --sizes 16,32,64,128)"
for pair in "1 15,11" "2 31,23" "3 63,47" "4 127,95"; do
  read -r page spot <<<"$pair"
  grep -q "^$work/bar.cur:$page .* hot spot $spot\$" <<<"$listing" || fail "hot spot of page $page is not $spot: $listing"
done
listing="$(bmpf_ok icon "$work/crop.cur" "$work/bar.png" --hotspot 0,0 --crop --sizes 32)"
grep -q "hot spot 0,0\$" <<<"$listing" || fail "a hot spot cropped away is not kept inside: $listing"

# Which pages are PNG streams.
for pair in "all PNG PNG" "large bitmap PNG" "none bitmap bitmap"; do
  read -r choice small large <<<"$pair"
  listing="$(bmpf_ok icon "$work/store.ico" "$work/red256.png" --sizes 16,256 --png-pages "$choice")"
  [ "$(awk '{print $4}' <<<"$listing" | tr '\n' ' ')" = "$small $large " ] ||
    fail "--png-pages $choice: $listing"
done

# A PNG page copied from a square PNG source of its size is that source as it
# is, byte for byte; so is one copied from a page that holds a PNG.
page_bytes() { # ICONFILE PAGE OUT
  "$PEER_PYTHON" - "$@" <<'PY'
import struct, sys
data = open(sys.argv[1], "rb").read()
size, offset = struct.unpack_from("<II", data, 6 + 16 * (int(sys.argv[2]) - 1) + 8)
open(sys.argv[3], "wb").write(data[offset:offset + size])
PY
}
bmpf_ok icon "$work/as-is.ico" "$work/red256.png" --sizes 16,256 --quiet >/dev/null
page_bytes "$work/as-is.ico" 2 "$work/as-is-256.png"
cmp -s "$work/as-is-256.png" "$work/red256.png" || fail "the 256 page is not red256.png as it is"
bmpf_ok icon "$work/again.ico" "$work/as-is.ico:2" --sizes 256 --quiet >/dev/null
page_bytes "$work/again.ico" 1 "$work/again-256.png"
cmp -s "$work/again-256.png" "$work/red256.png" || fail "the 256 page copied from a PNG page is not stored as it is"

# Old systems' pages: 8 and 4 bits at the sizes up to 48.
listing="$(bmpf_ok icon "$work/legacy.ico" "$work/red256.png" --sizes 32,64 --legacy)"
[ "$(awk '{print $2 "/" $3}' <<<"$listing" | tr '\n' ' ')" = "32x32/32-bit 32x32/8-bit 32x32/4-bit 64x64/32-bit " ] ||
  fail "--legacy pages: $listing"

# Refusals leave OUT as it was.
cp "$work/fav.ico" "$work/kept.ico"
expect 2 "--sizes" icon "$work/kept.ico" "$work/red256.png" --sizes 16,300
expect 2 "--sizes" icon "$work/kept.ico" "$work/red256.png" --sizes tiny
expect 2 "--resample takes box, triangle" icon "$work/kept.ico" "$work/red256.png" --resample lanczos
expect 2 "--png-pages must be none, large or all" icon "$work/kept.ico" "$work/red256.png" --png-pages some
expect 2 "--hotspot applies to a cursor" icon "$work/kept.ico" "$work/red256.png" --hotspot 1,1
expect 2 "--hotspot: .*bar.png: the hot spot 64, 0 lies outside the picture \(64 x 32\)" icon "$work/kept.cur" "$work/bar.png" --hotspot 64,0
expect 1 "missing\.png: no such file" icon "$work/kept.ico" "$work/red256.png" "$work/missing.png"
expect 1 "there is no page 9" icon "$work/kept.ico" "$work/mixed.ico:9"
cmp -s "$work/fav.ico" "$work/kept.ico" || fail "a refused icon changed kept.ico"
[ ! -e "$work/kept.cur" ] || fail "a refused cursor was written"

# An icon given whole offers all its pages; a page copied from one of 24 bits
# or fewer keeps its depth, the deepest of a size is taken.
listing="$(bmpf_ok icon "$work/kept-depth.ico" "$samples/badge.ico" --sizes 16,32)"
[ "$(awk '{print $2 "/" $3}' <<<"$listing" | tr '\n' ' ')" = "16x16/4-bit 32x32/24-bit " ] ||
  fail "pages copied from badge.ico: $listing"
for pair in "1 2" "2 4"; do
  read -r page from <<<"$pair"
  bmpf_ok convert "$work/kept-depth.ico" "$work/kept$page.png" --page "$page" >/dev/null
  bmpf_ok convert "$samples/badge.ico" "$work/badge$from.png" --page "$from" >/dev/null
  same_pixels "$work/kept$page.png" "$work/badge$from.png"
done

# A page of an icon as a source.
bmpf_ok icon "$work/again.ico" "$work/mixed.ico:4" --sizes 48 --png-pages all --quiet >/dev/null
bmpf_ok convert "$work/again.ico" "$work/again.png" >/dev/null
same_pixels "$work/again.png" "$work/pattern48.png"

# The contact sheet: every page at its own size, a page below 48 magnified 4
# times too, and a cursor's hot spot marked by ticks above and left of it.
"$PEER_PYTHON" - "$work" <<'PY'
import sys
from PIL import Image
for n in (16, 64):
    im = Image.new("RGB", (n, n))
    im.putdata([((x * 13 + n) % 256, (y * 29) % 256, (x * y) % 256) for y in range(n) for x in range(n)])
    im.save(f"{sys.argv[1]}/opaque{n}.png")
PY
bmpf_ok icon "$work/sheet.cur" "$work/opaque16.png" "$work/opaque64.png" --sizes 16,64 --hotspot 40,8 --quiet >/dev/null
bmpf_ok sheet "$work/sheet.cur" "$work/sheet.png" >/dev/null
"$PEER_PYTHON" - "$work" <<'PY' || fail "the contact sheet does not show the pages as they are"
import sys
import numpy as np
from PIL import Image
w = sys.argv[1]
sheet = np.asarray(Image.open(f"{w}/sheet.png").convert("RGB")).astype(int)
def find(page):
    h, wd = page.shape[:2]
    ys, xs = np.nonzero(np.all(sheet == page[0, 0], axis=2))
    return [(x, y) for x, y in zip(xs, ys)
            if y + h <= sheet.shape[0] and x + wd <= sheet.shape[1]
            and np.array_equal(sheet[y:y + h, x:x + wd], page)]
ok = True
for n, spot in ((16, (10, 2)), (64, (40, 8))):
    page = np.asarray(Image.open(f"{w}/opaque{n}.png").convert("RGB")).astype(int)
    views = [(1, find(page))]
    if n < 48:
        views.append((4, find(page.repeat(4, axis=0).repeat(4, axis=1))))
    for scale, places in views:
        if len(places) != 1:
            print(f"the {n} page at {scale}x is found {len(places)} times")
            ok = False
            continue
        x, y = places[0]
        tick = (230, 0, 120)
        column = x + spot[0] * scale + scale // 2
        row = y + spot[1] * scale + scale // 2
        if tuple(sheet[y - 2, column]) != tick or tuple(sheet[row, x - 2]) != tick:
            print(f"no hot spot ticks at {spot} of the {n} page at {scale}x")
            ok = False
sys.exit(0 if ok else 1)
PY
expect 1 "not an icon or cursor" sheet "$samples/windows24.bmp" "$work/no.png"

# The library's page-choice rule picks each size's source: of two 64-pixel
# pages (4 bits, then 32), a 48-pixel page is made from the deeper one, as
# pickPage chooses it, not from the first.
bmpf_ok add-page "$work/two64.ico" "$work/pattern48.png" --bpp 4 >/dev/null
"$PEER_PYTHON" - "$work" <<'PY'
import sys
from PIL import Image
Image.open(f"{sys.argv[1]}/pattern48.png").resize((64, 64)).save(f"{sys.argv[1]}/pattern64.png")
PY
bmpf_ok add-page "$work/two64.ico" "$work/pattern64.png" --bpp 4 --replace 1 >/dev/null
bmpf_ok add-page "$work/two64.ico" "$work/pattern64.png" >/dev/null
bmpf_ok icon "$work/from-both.ico" "$work/two64.ico" --sizes 48 >/dev/null
bmpf_ok icon "$work/from-deep.ico" "$work/two64.ico:2" --sizes 48 >/dev/null
cmp -s "$work/from-both.ico" "$work/from-deep.ico" ||
  fail "the 48-pixel page was not made from the deeper of the two 64-pixel pages"

finish
