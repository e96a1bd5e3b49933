#!/usr/bin/env bash
# Peak memory of large saves through bmpf, measured with /usr/bin/time -v:
#   ./scripts/bench_memory.sh [side]      (default 8192: an 8192 x 8192 picture)
# An 8-bit and a 24-bit bitmap of photo-like rows are made in a scratch folder
# and saved as RLE8 (the 24-bit one through colour reduction) and as a plain
# 24-bit bitmap. Each line gives the time, the peak resident memory, the
# decoded image's size and what the run took beyond the image.
set -euo pipefail
cd "$(dirname "$0")/.."
side=${1:-8192}
case "$side" in '' | *[!0-9]*) echo "usage: $0 [side]" >&2; exit 2 ;; esac
[ -x /usr/bin/time ] || { echo "bench_memory: /usr/bin/time is missing (Debian: time)" >&2; exit 1; }
./scripts/install-deps.sh >/dev/null
cmake --preset release >/dev/null
cmake --build --preset release --target bmpf bmpfilter >/dev/null
bmpf=build/release/bin/bmpf
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

python3 - "$work" "$side" <<'PY'
import struct, sys
folder, side = sys.argv[1], int(sys.argv[2])

def write(name, bits, rows):
    row_bytes = (side * bits + 31) // 32 * 4
    palette = b"".join(bytes((i, i, 255 - i, 0)) for i in range(256)) if bits == 8 else b""
    offset = 54 + len(palette)
    header = b"BM" + struct.pack("<IHHI", offset + row_bytes * side, 0, 0, offset)
    header += struct.pack("<IiiHHIIiiII", 40, side, side, 1, bits, 0, row_bytes * side, 0, 0,
                          256 if bits == 8 else 0, 0)
    with open(f"{folder}/{name}", "wb") as out:
        out.write(header + palette)
        for y in range(side):
            out.write(rows(y).ljust(row_bytes, b"\0"))

# Short runs of slowly changing values, as in a photograph.
base = bytes((x // 3 * 5) & 0xFF for x in range(side + 256))
write("photo8.bmp", 8, lambda y: base[y % 256:y % 256 + side])
base24 = bytes((x // 2 * 3) & 0xFF for x in range(3 * side + 768))
write("photo24.bmp", 24, lambda y: base24[3 * (y % 256):3 * (y % 256) + 3 * side])
PY

measure() {  # measure NAME IMAGE-BYTES ARGS...
  local name="$1" image="$2"
  shift 2
  /usr/bin/time -v "$bmpf" "$@" 2>"$work/time" >/dev/null || { cat "$work/time"; exit 1; }
  local kib secs
  kib=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$work/time")
  secs=$(sed -n 's/.*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' "$work/time")
  printf '%-34s %9s %8d MiB peak %6d MiB image %6d MiB beyond\n' "$name" "$secs" \
    $((kib / 1024)) $((image / 1048576)) $(((kib * 1024 - image) / 1048576))
}

pixels=$((side * side))
echo "saves of $side x $side through bmpf (peak resident memory, /usr/bin/time -v)"
measure "8-bit to RLE8" $((pixels)) convert "$work/photo8.bmp" "$work/out.bmp" --to bmp-rle --bpp 8
measure "24-bit to RLE8 (colour reduction)" $((3 * pixels)) \
  convert "$work/photo24.bmp" "$work/out.bmp" --to bmp-rle --bpp 8 --max-memory 4G
measure "24-bit to 24-bit bitmap" $((3 * pixels)) \
  convert "$work/photo24.bmp" "$work/out.bmp" --to bmp --bpp 24 --max-memory 4G
