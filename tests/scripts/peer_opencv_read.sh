#!/usr/bin/env bash
# Every bitmap variant bmpf writes (Windows BMP at every depth, RLE4, RLE8,
# OS/2 1.x and 2.x at each of their depths), at odd widths and at even ones,
# opens in OpenCV's strict BMP reader, which refuses RLE rows that describe
# more pixels than the image is wide, and in gdk-pixbuf, with the pixels bmpf
# itself reads back.
source "$(dirname "$0")/lib/common.bash"
[ -x "$PEER_PYTHON" ] && "$PEER_PYTHON" -c 'import cv2' 2>/dev/null ||
  skip "OpenCV (Debian's python3-opencv for /usr/bin/python3) is not installed"
require_pixbuf

# Sources with many colours, so that every depth has its palette to fill;
# widths 1, 3 and 37 leave a filler nibble or bits in the last byte of a row.
"$PEER_PYTHON" - "$work" <<'PY' || fail "the sources could not be made"
import sys

import cv2
import numpy as np

for width in (1, 2, 3, 8, 37):
    y, x = np.mgrid[0:7, 0:width]
    image = np.stack([(x * 37 + y * 11) % 256, (x * 5 + y * 53) % 256, (x * y * 7 + 90) % 256], -1)
    cv2.imwrite(f"{sys.argv[1]}/w{width}.png", image.astype(np.uint8))
PY

# target depth tolerance
variants="
bmp     1  0
bmp     4  0
bmp     8  0
bmp     16 8
bmp     24 0
bmp     32 0
bmp-rle 4  0
bmp-rle 8  0
os2     1  0
os2     4  0
os2     8  0
os2     24 0
os2v2   1  0
os2v2   4  0
os2v2   8  0
os2v2   24 0
"
list="$work/cases.txt"
: >"$list"
for width in 1 2 3 8 37; do
  while read -r target depth tolerance; do
    [ -n "$target" ] || continue
    file="$work/w$width-$target-$depth.bmp"
    bmpf_ok convert "$work/w$width.png" "$file" --to "$target" --bpp "$depth" >/dev/null || continue
    bmpf_ok convert "$file" "$file.png" >/dev/null || continue
    echo "$file $file.png $tolerance" >>"$list"
  done <<<"$variants"
done
[ "$(wc -l <"$list")" -eq 80 ] || fail "only $(wc -l <"$list") of 80 files were written and read back"
"$PEER_PYTHON" "$root/tests/scripts/lib/opencv_same.py" "$list" || fail "OpenCV disagrees"
"$PEER_PYTHON" "$root/tests/scripts/lib/pixbuf_same.py" "$list" || fail "gdk-pixbuf disagrees"

finish
