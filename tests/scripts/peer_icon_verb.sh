#!/usr/bin/env bash
# Icons and cursors that `bmpf icon` makes, as the peers read them: icotool
# lists every size with its depth (and a cursor's hot spots), and icotool,
# ImageMagick, Pillow and gdk-pixbuf read every page with the pixels bmpf
# reads from it (lib/check_icon.py): the resampled pages of a picture with
# soft alpha, and the legacy 8- and 4-bit pages beside a 32-bit one.
source "$(dirname "$0")/lib/common.bash"
source "$(dirname "$0")/lib/icon_peers.bash"
require_pillow
command -v icotool >/dev/null || skip "icoutils' icotool is not installed"
require_imagemagick
require_pixbuf

# A 300 x 200 picture (padded to a square) of smooth colours under a soft
# oval edge; a 16-pixel badge of a few colours, which 4 bits hold exactly.
"$PEER_PYTHON" - "$work" <<'PY'
import math, sys
from PIL import Image
w = sys.argv[1]
im = Image.new("RGBA", (300, 200))
im.putdata([(x * 255 // 299, y * 255 // 199, (x + y) % 256,
             max(0, min(255, round(255 * (1.2 - math.hypot((x - 150) / 150, (y - 100) / 100)) / 0.3))))
            for y in range(200) for x in range(300)])
im.save(f"{w}/oval.png")
badge = Image.new("RGBA", (16, 16))
badge.putdata([((0, 0, 0, 0) if math.hypot(x - 7.5, y - 7.5) > 7 else
                (200, 30, 30, 255) if x < 8 else (30, 30, 200, 255 if y < 8 else 100))
               for y in range(16) for x in range(16)])
badge.save(f"{w}/badge16.png")
PY

bmpf_ok icon "$work/app.ico" "$work/oval.png" --quiet >/dev/null
check_icon_file "$work/app.ico" p1:bmp32 p2:bmp32 p3:bmp32 p4:bmp32 p5:bmp32 p6:bmp32 p7:bmp32 p8:bmp32 \
  p9:bmp32 p10:png

bmpf_ok icon "$work/app.cur" "$work/oval.png" --hotspot 150,100 --quiet >/dev/null
check_icon_file "$work/app.cur" p1:bmp32 p2:bmp32 p3:bmp32 p4:bmp32 p5:bmp32
# The centre of the picture is the centre of every page.
spots="$(icotool -l "$work/app.cur" | grep -o 'hotspot-x=[0-9]* --hotspot-y=[0-9]*' | tr '\n' ' ')"
want="hotspot-x=16 --hotspot-y=16 hotspot-x=24 --hotspot-y=24 hotspot-x=32 --hotspot-y=32 hotspot-x=48 --hotspot-y=48 hotspot-x=64 --hotspot-y=64 "
[ "$spots" = "$want" ] || fail "icotool reads the hot spots as $spots"

bmpf_ok icon "$work/legacy.ico" "$work/badge16.png" --sizes 16 --legacy --quiet >/dev/null
check_icon_file "$work/legacy.ico" p1:bmp32 p2:bmp8 p3:bmp4

finish
