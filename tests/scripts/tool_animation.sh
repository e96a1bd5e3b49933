#!/usr/bin/env bash
# Animated cursors (.ani) through bmpf: info lists the frames, steps and rates and each
# frame's pages; convert --frame and extract read the frames' pages as the cursor and icon
# files they were made from; hostile files are refused in one line.
source "$(dirname "$0")/lib/common.bash"
require_pillow

make_ani() { python3 "$(dirname "$0")/lib/make_ani.py" "$@" || fail "make_ani.py $*"; }
ani="$work/spin.ani"
make_ani "$ani" "$samples/pointer.cur" "$samples/badge.ico" --rates 6,12,6 --sequence 0,1,0 \
  --title Spin --default 6

listing="$(bmpf_ok info "$ani")"
expected="$ani: animated cursor, 2 frames, 3 steps, 6 jiffies (100 ms) a step by default
title: Spin
step 1: frame 1, 6 jiffies (100 ms)
step 2: frame 2, 12 jiffies (200 ms)
step 3: frame 1, 6 jiffies (100 ms)
$ani frame 1:1  32x32  4-bit  bitmap  palette 16  hot spot 2,3
$ani frame 2:1  16x16  1-bit  bitmap  palette 2
$ani frame 2:2  16x16  4-bit  bitmap  palette 16
$ani frame 2:3  32x32  8-bit  bitmap  palette 256
$ani frame 2:4  32x32  24-bit  bitmap  palette 0"
[ "$listing" = "$expected" ] || fail "info of an animated cursor: $listing"

json="$(bmpf_ok info "$ani" --json)" &&
  json_check "$json" "d['title'] == 'Spin' and [(s['frame'], s['milliseconds']) for s in d['steps']] == [(1, 100), (2, 200), (1, 100)] and [len(f) for f in d['frames']] == [1, 4] and d['frames'][0][0]['hotSpot'] == {'x': 2, 'y': 3}" \
    "info --json of an animated cursor"
records="$(bmpf_ok info "$ani" --frame 2)"
[ "$(grep -c '^file: ' <<<"$records")" -eq 4 ] || fail "info --frame 2 does not give the frame's 4 records"

# A frame's pages are the pixels of the files the frames were made from.
for pair in "1 1 pointer.cur" "2 3 badge.ico" "2 4 badge.ico"; do
  read -r frame page file <<<"$pair"
  bmpf_ok convert "$ani" "$work/f$frame-$page.png" --frame "$frame" --page "$page" >/dev/null
  bmpf_ok convert "$samples/$file" "$work/s$frame-$page.png" --page "$page" >/dev/null
  same_pixels "$work/f$frame-$page.png" "$work/s$frame-$page.png"
done
bmpf_ok extract "$ani" --out-dir "$work/pages" >/dev/null
names="$(cd "$work/pages" && ls | tr '\n' ' ')"
[ "$names" = "spin-frame1-1-32x32.png spin-frame2-1-16x16.png spin-frame2-2-16x16.png spin-frame2-3-32x32.png spin-frame2-4-32x32.png " ] ||
  fail "extract of an animated cursor wrote: $names"
same_pixels "$work/pages/spin-frame2-4-32x32.png" "$work/s2-4.png"

# The sheet shows a cell a step, in the order they play: three steps of two frames make a
# sheet as high as two steps do, and wider.
make_ani "$work/two.ani" "$samples/pointer.cur" "$samples/badge.ico" --sequence 0,1
bmpf_ok sheet "$ani" "$work/three-steps.png" >/dev/null
bmpf_ok sheet "$work/two.ani" "$work/two-steps.png" >/dev/null
"$PEER_PYTHON" - "$work/three-steps.png" "$work/two-steps.png" <<'PY' || fail "the sheet of an animated cursor is not a cell a step"
import sys
from PIL import Image
three, two = (Image.open(p).size for p in sys.argv[1:])
sys.exit(0 if three[1] == two[1] and three[0] > two[0] else 1)
PY

# Frames that are not there, and options that are for other files.
expect 1 "spin.ani: there is no frame 3; the file has 2 frames" convert "$ani" "$work/x.png" --frame 3
# A page a frame lacks is named by the frame, not by the scratch file that holds it.
expect 1 "spin.ani, frame 2: there is no page 9; the file has 4 pages$" convert "$ani" "$work/x.png" --frame 2 --page 9
expect 2 "--frame applies to an animated cursor" convert "$samples/badge.ico" "$work/x.png" --frame 1
expect 2 "--frame N chooses a frame" info "$ani" --page 2

# Hostile files: each refused in one line with its reason, and nothing written.
for spoil in "truncate:runs past the end" "odd-pad:lacks its pad byte" \
  "step-beyond:step 3 shows frame 5 of 2" "list-in-list:a list inside the 'fram' list" \
  "not-icon:frame 2 is not an icon or cursor file"; do
  make_ani "$work/bad.ani" "$samples/pointer.cur" "$samples/badge.ico" --sequence 0,1,0 --spoil "${spoil%%:*}"
  expect 1 "bad.ani: .*${spoil#*:}" info "$work/bad.ani"
  expect 1 "bad.ani: .*${spoil#*:}" convert "$work/bad.ani" "$work/bad.png"
  [ ! -e "$work/bad.png" ] || fail "a PNG was written from a broken animated cursor (${spoil%%:*})"
done

# Frame edits through the tool, each in one transaction.
edited="$work/edited.ani"
bmpf_ok icon "$edited" "$samples/pointer.cur" "$samples/pointer.cur" --rate 100 --quiet >/dev/null
bmpf_ok add-frame "$edited" "$samples/badge.ico:4" --at 2 --rate 300 --sizes 32 --quiet >/dev/null
json="$(bmpf_ok info "$edited" --json)" &&
  json_check "$json" "[(s['frame'], s['milliseconds']) for s in d['steps']] == [(1, 100), (2, 300), (3, 100)] and [len(f) for f in d['frames']] == [1, 1, 1]" \
    "add-frame --at 2 puts the frame and its step in place"
bmpf_ok delete-frame "$edited" 1 --quiet >/dev/null
bmpf_ok add-frame "$edited" "$samples/pointer.cur" --replace 1 --quiet >/dev/null
json="$(bmpf_ok info "$edited" --json)" &&
  json_check "$json" "[f[0]['hotSpot'] for f in d['frames']] == [{'x': 2, 'y': 3}] * 2 and [(s['frame'], s['milliseconds']) for s in d['steps']] == [(1, 300), (2, 100)]" \
    "delete-frame and add-frame --replace"
expect 1 "edited.ani: there is no frame 5; the file has 2 frames" delete-frame "$edited" 5
expect 1 "not an animated cursor" delete-frame "$samples/badge.ico" 1
bmpf_ok delete-frame "$edited" 1 --quiet >/dev/null
expect 1 "frame 1 is the only frame of the file and cannot be deleted" delete-frame "$edited" 1

# Writers through two names of one file take turns: every frame added is kept.
shared="$work/shared.ani"
bmpf_ok icon "$shared" "$samples/pointer.cur" --quiet >/dev/null
ln "$shared" "$work/other.ani"
for i in 1 2 3 4 5 6; do
  "$bmpf" add-frame "$shared" "$samples/pointer.cur" --quiet &
  "$bmpf" add-frame "$work/other.ani" "$samples/pointer.cur" --quiet &
done
wait
json="$(bmpf_ok info "$shared" --json)" &&
  json_check "$json" "len(d['frames']) == 13 and len(d['steps']) == 13" "12 frames added through two names at once"

# A kill at any moment of an edit leaves the old file or the new one.
big="$work/big.ani"
sources=()
for i in $(seq 1 40); do sources+=("$samples/logo-256.png"); done
bmpf_ok icon "$big" "${sources[@]}" --sizes 256,128,64 --quiet >/dev/null
frames=40
for delay in 0 0.002 0.004 0.006 0.008 0.01 0.015 0.02 0.03 0.05; do
  "$bmpf" add-frame "$big" "$samples/logo-256.png" --sizes 256 --quiet &
  pid=$!
  sleep "$delay"
  kill -9 "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  json="$(bmpf_ok info "$big" --json)" || { fail "killed after ${delay}s: the file does not read"; break; }
  now="$(python3 -c 'import json, sys; print(len(json.loads(sys.argv[1])["frames"]))' "$json")"
  [ "$now" -eq "$frames" ] || [ "$now" -eq $((frames + 1)) ] ||
    fail "killed after ${delay}s: $now frames, neither $frames nor $((frames + 1))"
  frames=$now
done

finish
