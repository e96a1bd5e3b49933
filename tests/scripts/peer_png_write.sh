#!/usr/bin/env bash
# The PNG files bmpf writes are read by Pillow, ImageMagick and gdk-pixbuf with
# the pixels of their source: bitmaps of 1 to 8 bits as grey or palette PNGs
# of their depth, others as RGB or RGBA, pictures of many strips compressed on
# several threads as one sound stream, the same bytes for any thread count.
source "$(dirname "$0")/lib/common.bash"
require_pillow
require_imagemagick
require_pixbuf
readers="$root/tests/scripts/lib/png_readers.py"

# A photo-like picture of several strips, with and without alpha, and a
# black-and-white and a grey picture, made by Pillow.
"$PEER_PYTHON" - "$work" <<'PY'
import random, sys
from PIL import Image
w, h = 900, 600
rng = random.Random(24)
photo = Image.new("RGB", (w, h))
photo.putdata([((x + rng.randrange(24)) % 256, (y * 3 + rng.randrange(9)) % 256, (x * y // 97) % 256)
               for y in range(h) for x in range(w)])
photo.save(sys.argv[1] + "/photo.bmp")
alpha = photo.copy()
alpha.putalpha(Image.linear_gradient("L").resize((w, h)))
alpha.save(sys.argv[1] + "/alpha.png")
Image.linear_gradient("L").resize((70, 50)).point(lambda v: 255 if v > 100 else 0).convert("1").save(sys.argv[1] + "/bw.png")
Image.linear_gradient("L").resize((70, 50)).save(sys.argv[1] + "/grey.bmp")
PY
bmpf_ok convert "$work/bw.png" "$work/bw.bmp" >/dev/null

# source | colour type | bit depth of the PNG written
checks=()
for row in "$work/bw.bmp:0:1" "$samples/os2_core.bmp:3:4" "$samples/windows_rle8.bmp:3:8" \
  "$work/grey.bmp:0:8" "$samples/windows24.bmp:2:8" "$work/photo.bmp:2:8" "$work/alpha.png:6:8"; do
  IFS=: read -r source type depth <<<"$row"
  out="$work/$(basename "$source").png"
  bmpf_ok convert "$source" "$out" >/dev/null && checks+=("$source" "$out" "$type" "$depth")
done

# The strips' bytes do not depend on the number of threads that made them.
for threads in 1 3 8; do
  bmpf_ok convert "$work/alpha.png" "$work/alpha-$threads.png" --png-threads "$threads" >/dev/null
done
cmp -s "$work/alpha-1.png" "$work/alpha-3.png" && cmp -s "$work/alpha-1.png" "$work/alpha-8.png" ||
  fail "the PNG differs with the number of threads"
"$PEER_PYTHON" "$readers" "${checks[@]}" "$work/alpha.png" "$work/alpha-1.png" 6 8 ||
  fail "the readers do not all read what bmpf wrote"

finish
