#!/usr/bin/env bash
# Animated cursors that bmpf icon writes, played by gdk-pixbuf's animation API (as GTK
# programs show them): every step with its rate and the pixels of its frame as bmpf
# decodes them; and cursor frames kept byte for byte.
source "$(dirname "$0")/lib/common.bash"
require_pillow
require_pixbuf
lib="$(dirname "$0")/lib"

ani="$work/play.ani"
bmpf_ok icon "$ani" "$samples/logo-48.png" "$samples/pointer.cur" --sizes 32 \
  --sequence 0,1,0,1 --rate 100,250,50,400 --title Play --author bmpf --quiet >/dev/null
for k in 1 2; do bmpf_ok convert "$ani" "$work/frame$k.png" --frame "$k" >/dev/null; done
check "gdk-pixbuf plays the animated cursor bmpf wrote" "$PEER_PYTHON" "$lib/pixbuf_animation.py" \
  "$ani" 100,250,50,400 "$work/frame1.png" "$work/frame2.png" "$work/frame1.png" "$work/frame2.png"

# Cursors given whole are stored as they are; one rate for every step is the header's.
kept="$work/kept.ani"
bmpf_ok icon "$kept" "$samples/pointer.cur" "$samples/pointer.cur" --rate 200 --quiet >/dev/null
json="$(bmpf_ok info "$kept" --json)" &&
  json_check "$json" "d['defaultJiffies'] == 12 and [s['milliseconds'] for s in d['steps']] == [200, 200]" \
    "one rate for every step"
bmpf_ok extract "$kept" --out-dir "$work/kept" >/dev/null
bmpf_ok convert "$samples/pointer.cur" "$work/pointer.png" >/dev/null
same_pixels "$work/kept/kept-frame2-1-32x32.png" "$work/pointer.png"
python3 - "$kept" "$samples/pointer.cur" <<'PY' || fail "a cursor frame is not stored byte for byte"
import sys
data, cursor = open(sys.argv[1], "rb").read(), open(sys.argv[2], "rb").read()
sys.exit(0 if data.count(b"icon" + len(cursor).to_bytes(4, "little") + cursor) == 2 else 1)
PY
check "gdk-pixbuf plays the kept cursors" "$PEER_PYTHON" "$lib/pixbuf_animation.py" \
  "$kept" 200,200 "$work/pointer.png" "$work/pointer.png"

# A hot spot given for one source is scaled to each size of its frame.
bmpf_ok icon "$work/spot.ani" "$samples/logo-48.png" --sizes 32,64 --hotspot 24,12 --quiet >/dev/null
json="$(bmpf_ok info "$work/spot.ani" --json)" &&
  json_check "$json" "[p['hotSpot'] for p in d['frames'][0]] == [{'x': 16, 'y': 8}, {'x': 32, 'y': 16}]" \
    "the hot spot scaled to each size"

expect 2 "--rate gives 3 rates for 2 steps" icon "$work/x.ani" "$samples/pointer.cur" \
  "$samples/pointer.cur" --rate 1,2,3
expect 2 "--sequence" icon "$work/x.ani" "$samples/pointer.cur" --sequence 0,1
expect 2 "--title applies to an animated cursor" icon "$work/x.cur" "$samples/pointer.cur" --title T
[ ! -e "$work/x.ani" ] || fail "a refused animated cursor was written"

finish
