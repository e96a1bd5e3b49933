#!/usr/bin/env bash
# The directory entries of icon pages carry their planes (1) and bit count,
# legacy 8- and 4-bit pages and pages added by add-page as well as 32-bit
# and PNG ones, as Windows and icotool read them to choose a page; a
# cursor's entries hold its hot spot there instead.
source "$(dirname "$0")/lib/common.bash"

# entries FILE: "planes/bits" of every entry, and the bit count of each
# page's own header (PNG: 32), one "entry=header" a page.
entries() {
  python3 - "$1" <<'PY'
import struct, sys
d = open(sys.argv[1], "rb").read()
for i in range(struct.unpack_from("<H", d, 4)[0]):
    _, _, _, _, planes, bits, size, at = struct.unpack_from("<BBBBHHII", d, 6 + 16 * i)
    image = d[at:at + size]
    if image.startswith(b"\x89PNG"):
        own = 32
    else:
        own = struct.unpack_from("<H", image, 10 if struct.unpack_from("<I", image)[0] == 12 else 14)[0]
    print(f"{planes}/{bits}={own}", end=" ")
PY
}

bmpf_ok icon "$work/legacy.ico" "$samples/logo-48.png" --sizes 16,32,256 --legacy --quiet >/dev/null
got="$(entries "$work/legacy.ico")"
[ "$got" = "1/32=32 1/8=8 1/4=4 1/32=32 1/8=8 1/4=4 1/32=32 " ] || fail "icon --legacy entries: $got"

# add-page writes through the filter; the page it adds gets its entry too,
# and the pages already there keep theirs.
cp "$samples/badge.ico" "$work/badge.ico"
bmpf_ok add-page "$work/badge.ico" "$samples/windows_rle8.bmp" --bpp 8 >/dev/null
got="$(entries "$work/badge.ico")"
[ "$got" = "1/1=1 1/4=4 1/8=8 1/24=24 1/8=8 " ] || fail "add-page entries: $got"
bmpf_ok convert "$samples/windows24.bmp" --bpp 4 "$work/one.ico" >/dev/null
got="$(entries "$work/one.ico")"
[ "$got" = "1/4=4 " ] || fail "convert entries: $got"

if command -v icotool >/dev/null; then
  icotool -l "$work/badge.ico" | grep -q -- "--index=5 .*--bit-depth=8" ||
    fail "icotool reads another depth: $(icotool -l "$work/badge.ico")"
fi
# A cursor's entry keeps its hot spot in those fields.
bmpf_ok convert "$samples/pointer.cur" --bpp 8 "$work/p.cur" >/dev/null
got="$(entries "$work/p.cur")"
[ "$got" = "2/3=8 " ] || fail "a cursor's entry: $got, not its hot spot 2, 3"
finish
