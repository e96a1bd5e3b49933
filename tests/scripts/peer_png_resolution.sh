#!/usr/bin/env bash
# The resolution goes through PNG files both ways: Pillow reads the dots per
# inch of a bitmap in the PNG bmpf writes from it, and the resolution of a PNG
# that Pillow writes reaches the bitmap bmpf makes of it.
source "$(dirname "$0")/lib/common.bash"
require_pillow

bmpf_ok convert "$samples/windows24.bmp" "$work/from-bmp.png" >/dev/null &&
  "$PEER_PYTHON" -c 'import sys; from PIL import Image
dpi = Image.open(sys.argv[1]).info.get("dpi")
sys.exit(0 if dpi and [round(v) for v in dpi] == [72, 72] else f"dpi {dpi}, not 72 x 72")' \
    "$work/from-bmp.png" || fail "the PNG does not carry the bitmap's 72 dpi"

"$PEER_PYTHON" -c 'import sys; from PIL import Image
Image.new("RGB", (5, 4), (10, 20, 30)).save(sys.argv[1], dpi=(150, 300))' "$work/pillow.png"
bmpf_ok convert "$work/pillow.png" "$work/from-png.bmp" >/dev/null &&
  json="$(bmpf_ok info "$work/from-png.bmp" --json)" &&
  json_check "$json" "d['xResolution'] == 150 and d['yResolution'] == 300" "resolution from pHYs"

finish
