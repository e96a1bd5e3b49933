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

# Frames that are not there, and options that are for other files.
expect 1 "spin.ani: there is no frame 3; the file has 2 frames" convert "$ani" "$work/x.png" --frame 3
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

finish
