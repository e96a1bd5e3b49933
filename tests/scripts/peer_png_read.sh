#!/usr/bin/env bash
# PNG files of every colour type and bit depth, plain and interlaced, with and
# without a transparent colour or a gamma chunk, are read as their samples are
# stored, as Pillow reads them: bmpf's PNG of each holds the same RGBA pixels.
source "$(dirname "$0")/lib/common.bash"
require_pillow

cases="$root/tests/scripts/lib/png_cases.py"
"$PEER_PYTHON" "$cases" "$work" || fail "the PNG cases cannot be made"
for source in "$work"/c*.png; do
  name="$(basename "$source")"
  bmpf_ok convert "$source" "$work/out-$name" >/dev/null &&
    { "$PEER_PYTHON" "$cases" --check "$work" "$name" "$work/out-$name" || fail "$name"; }
done

# The library's decodes (here through the Python module, where this build
# has one) read a PNG file straight into the caller's rows: every case, as
# RGBA and as RGB, holds the pixels it was made with.
if [ ! -d "$bin_dir/../python/bmpfilter" ]; then
  echo "no Python module in this build: the library's decodes are not checked here"
else
PYTHONPATH="$bin_dir/../python" "$PEER_PYTHON" - "$work" <<'EOF2' || fail "the library's decodes of the PNG cases"
import json, os, sys
import numpy
import bmpfilter
folder = sys.argv[1]
wrong = 0
for name, case in sorted(json.load(open(os.path.join(folder, "cases.json"))).items()):
    made = numpy.array(case["pixels"], dtype=numpy.uint8).reshape(-1, 4)
    for channels in (4, 3):
        pixels, _ = bmpfilter.load(os.path.join(folder, name), channels=channels)
        if not numpy.array_equal(pixels.reshape(-1, channels), made[:, :channels]):
            print("%s with %d channels: not the pixels it was made with" % (name, channels))
            wrong += 1
sys.exit(1 if wrong else 0)
EOF2
fi

# Grey and palette pictures become bitmaps of a palette depth that holds them
# exactly: 2-bit samples and palettes of up to 16 entries take 4 bits, 16-bit
# grey 8.
for row in c0-d1:1 c0-d2-i:4 c0-d4:4 c0-d8-i:8 c0-d16:8 c3-d1-i:1 c3-d2:4 c3-d4-i:4 c3-d8:8; do
  name="${row%:*}.png"
  bmpf_ok convert "$work/$name" "$work/$name.bmp" >/dev/null || continue
  json="$(bmpf_ok info --json "$work/$name.bmp")" || continue
  json_check "$json" "d['bitsPerPixel'] == ${row#*:}" "the depth $name becomes"
  "$PEER_PYTHON" "$cases" --check "$work" "$name" "$work/$name.bmp" || fail "$name as a bitmap"
done

# The two files of the report: one RGB pixel of 0x8080 at 16 bits, which is
# 128 (not brightened as if linear light), and a 1 x 3 interlaced 16-bit grey.
hex_file() { "$PEER_PYTHON" -c 'import sys; open(sys.argv[2], "wb").write(bytes.fromhex(sys.argv[1]))' "$1" "$2"; }
hex_file 89504e470d0a1a0a0000000d4948445200000001000000011002000000c0e78f9d0000000b49444154789c63680003000a870301c4c61f660000000049454e44ae426082 \
  "$work/r1-16bit.png"
hex_file 89504e470d0a1a0a0000000d49484452000000010000000310000000015021d68b0000001149444154789c636060605050601010000001590061701f1dc00000000049454e44ae426082 \
  "$work/r2-interlaced16.png"
for pair in "r1-16bit:128,128,128" "r2-interlaced16:0,0,0 16,16,16 32,32,32"; do
  name="${pair%%:*}"
  bmpf_ok convert "$work/$name.png" "$work/$name.bmp" --bpp 24 >/dev/null || continue
  got="$("$PEER_PYTHON" -c 'import sys; from PIL import Image
print(" ".join(",".join(map(str, p)) for p in Image.open(sys.argv[1]).convert("RGB").getdata()))' \
    "$work/$name.bmp")"
  [ "$got" = "${pair#*:}" ] || fail "$name.png reads as $got, not ${pair#*:}"
done

finish
