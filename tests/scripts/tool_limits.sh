#!/usr/bin/env bash
# Small files that claim huge pictures are refused from their headers, before
# memory is taken, with one line and exit 1; the limits can be set; running
# out of memory and a full disk are reported, never a crash.
source "$(dirname "$0")/lib/common.bash"

python3 "$(dirname "$0")/lib/bombs.py" "$work"

# The pixel limit (2^27 by default) refuses 16384 x 16384 from the header.
expect 1 "rle4\.bmp: the image has more pixels than the limit allows \(--max-pixels" \
  convert "$work/rle4.bmp" "$work/out.png"
# Raised, the 54-byte file still cannot hold its pixel data.
expect 1 "short32\.bmp: the file is too short for the pixel data" \
  convert "$work/short32.bmp" "$work/out.png" --max-pixels 1G --max-memory 100G
expect 1 "width0\.bmp: the image has no pixels: its width or height is 0" \
  convert "$work/width0.bmp" "$work/out.png"
# Icon targets read the source's size from its PNG header before loading it.
expect 1 "x\.ico: the image is 16384 x 16384 pixels; an icon holds at most 256 x 256" \
  add-page "$work/x.ico" "$work/huge.png"
expect 1 "x\.cur: the image is 16384 x 16384 pixels; a cursor holds at most 256 x 256" \
  convert "$work/huge.png" "$work/x.cur"
[ ! -e "$work/x.ico" ] && [ ! -e "$work/x.cur" ] || fail "a refused command wrote a file"

# Limits from the command line and from the environment; the option wins.
expect 1 "the image would take more memory than the limit allows \(--max-memory" \
  convert "$samples/windows24.bmp" "$work/out.bmp" --max-memory 1K
BMPF_MAX_PIXELS=10 expect 1 "more pixels than the limit" \
  convert "$samples/windows24.bmp" "$work/out.bmp"
BMPF_MAX_PIXELS=10 bmpf_ok convert "$samples/windows24.bmp" "$work/out.bmp" --max-pixels 1M \
  >/dev/null
expect 2 "--max-memory takes a number of 1 or more" \
  convert "$samples/windows24.bmp" "$work/out.bmp" --max-memory lots
BMPF_MAX_MEMORY=0 expect 2 "BMPF_MAX_MEMORY takes a number" info "$samples/windows24.bmp"

# Sizes that do not fit 32 bits are shown whole.
text="$(bmpf_ok info "$work/info60000.bmp")"
grep -Eq "image size: +3600000000 bytes" <<<"$text" || fail "info shows a wrapped size: $text"
json_check "$(bmpf_ok info "$work/info60000.bmp" --json)" 'd["imageSize"] == 3600000000' \
  "info --json"

# Out of memory: the RLE4 file loads into 128 MiB once the limits allow it.
# AddressSanitizer reserves more address space than any such limit allows.
if ldd "$bmpf" | grep -q 'lib[at]san'; then
  echo "out-of-memory checks skipped: the tool is built with a sanitizer"
else
  # The load itself needs 128 MiB, more than the address space below gives.
  (ulimit -v 100000 && exec "$bmpf" convert "$work/rle4.bmp" "$work/out.bmp" \
    --max-pixels 1G --max-memory 100G) >/dev/null 2>"$work/stderr"
  status=$?
  [ "$status" -eq 1 ] || fail "out of memory loading: exit $status, not 1"
  grep -q "out of memory" "$work/stderr" && [ "$(wc -l <"$work/stderr")" -eq 1 ] ||
    fail "out of memory loading: $(cat "$work/stderr")"
  # Saves convert row by row, and the PNG encoder takes one row at a time: a
  # 24-bit PNG of the picture (768 MiB of rows) is written within 600 MB.
  (ulimit -v 600000 && exec "$bmpf" convert "$work/rle4.bmp" "$work/out.png" \
    --max-pixels 1G --max-memory 100G) >/dev/null 2>"$work/stderr" ||
    fail "the PNG of the RLE4 file took more than 600 MB: $(cat "$work/stderr")"
  # A bitmap with alpha is written as it is made, a piece of rows at a time,
  # not composed whole first: an 8192 x 8192 RGBA picture (268 MB loaded)
  # becomes a 32-bit bitmap within 450 MB.
  python3 - "$work/alpha8192.png" <<'EOF2'
import struct, sys, zlib
side = 8192
def chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
z = zlib.compressobj(9)
row = bytes(1 + 4 * side)
data = b"".join(z.compress(row) for _ in range(side)) + z.flush()
header = struct.pack(">IIBBBBB", side, side, 8, 6, 0, 0, 0)
with open(sys.argv[1], "wb") as f:
    f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", data) + chunk(b"IEND", b""))
EOF2
  (ulimit -v 450000 && exec "$bmpf" convert "$work/alpha8192.png" "$work/alpha.bmp") \
    >/dev/null 2>"$work/stderr" ||
    fail "the 32-bit bitmap of an 8192 x 8192 RGBA picture took more than 450 MB: $(cat "$work/stderr")"
  rm -f "$work/alpha8192.png" "$work/alpha.bmp"
  # bmpf icon weighs what making pages of a source takes (the picture as
  # loaded, its RGBA copy, its square and the square in linear light: about
  # 7 GB for 16384 x 16384) against the memory limit from the source's
  # header, before loading it: in 600 MB of address space the refusal is the
  # limit's, not running out of memory.
  (ulimit -v 600000 && exec "$bmpf" icon "$work/x.ico" "$work/huge.png" --max-pixels 1G) \
    >/dev/null 2>"$work/stderr"
  status=$?
  [ "$status" -eq 1 ] || fail "icon of a 16384 x 16384 picture: exit $status, not 1"
  grep -q "huge\.png: the image would take more memory than the limit allows" "$work/stderr" ||
    fail "icon of a 16384 x 16384 picture is not refused by the memory limit: $(cat "$work/stderr")"
fi

# A full disk, as a file size limit: the save fails with one line, whatever
# the machine (no /dev/full needed).
(trap '' XFSZ && ulimit -f 1 && exec "$bmpf" convert "$samples/windows24.bmp" "$work/full.bmp" \
  --to bmp --bpp 32) >/dev/null 2>"$work/stderr"
status=$?
[ "$status" -eq 1 ] || fail "full disk: exit $status, not 1"
grep -q "full\.bmp: cannot write the file" "$work/stderr" || fail "full disk: $(cat "$work/stderr")"

finish
