#!/usr/bin/env bash
# What `bmpf info` says a file really is beside the filter's format code: the
# stored header and its size, the compression code, bit-field masks; why
# convert refuses a file that info describes (masks that are not runs of bits,
# JPEG or PNG compression over data that hold no such stream); a PNG input as
# convert reads it.
source "$(dirname "$0")/lib/common.bash"

# name header-bytes bits compression masks (comma-separated, "-" for none)
python3 - "$work" <<'PY'
import struct, sys
cases = {
    "v3_444":    (40, 16, 3, [0x0F00, 0x00F0, 0x000F]),
    "v3_split":  (40, 16, 3, [0x0F0F, 0x00F0, 0x0000]),
    "v3_565":    (40, 16, 3, [0xF800, 0x07E0, 0x001F]),
    "v3_jpeg":   (40, 24, 4, []),
    # Bit count 0, as JPEG and PNG compression are written.
    "v3_jpeg0":  (40, 0, 4, []),
    "v3_png0":   (40, 0, 5, []),
    "v5_png":    (124, 24, 5, [0, 0, 0, 0]),
    "v5_plain":  (124, 24, 0, []),
    "v4_argb":   (108, 32, 3, [0xFF0000, 0xFF00, 0xFF, 0xFF000000]),
    "v5_565":    (124, 16, 3, [0xF800, 0x07E0, 0x001F, 0]),
    "os2v2_rle24": (64, 24, 4, []),
}
for name, (size, bits, compression, masks) in cases.items():
    width = height = 2
    row = (width * bits + 31) // 32 * 4
    pixels = b"\x10" * row * height
    header = struct.pack("<IiiHHIIiiII", size, width, height, 1, bits, compression, len(pixels), 0, 0, 0, 0)
    packed = struct.pack("<%dI" % len(masks), *masks)
    if size > 40:
        header += (packed + bytes(size))[: size - 40]
        packed = b""
    body = header + packed + pixels
    offset = 14 + len(header) + len(packed)
    open(f"{sys.argv[1]}/{name}.bmp", "wb").write(struct.pack("<HIHHI", 0x4D42, 14 + len(body), 0, 0, offset) + body)
PY

# file | header line | compression code line | masks line ("-": none) | convert's refusal ("-": converts)
expected="
v3_444      | Windows V3, 40 bytes   | 3 (bit fields)       | 0x0F00/0x00F0/0x000F                        | -
v3_split    | Windows V3, 40 bytes   | 3 (bit fields)       | 0x0F0F/0x00F0/0x0000                        | bit-field masks 0x0F0F/0x00F0/0x0000 are not supported
v3_565      | Windows V3, 40 bytes   | 3 (bit fields)       | 0xF800/0x07E0/0x001F                        | -
v3_jpeg     | Windows V3, 40 bytes   | 4 (JPEG)             | -                                           | compression 4 (JPEG) is not supported
v5_png      | Windows V5, 124 bytes  | 5 (PNG)              | -                                           | compression 5 (PNG) is not supported
v5_plain    | Windows V5, 124 bytes  | 0 (none)             | -                                           | -
v4_argb     | Windows V4, 108 bytes  | 3 (bit fields)       | 0x00FF0000/0x0000FF00/0x000000FF/0xFF000000 | -
v5_565      | Windows V5, 124 bytes  | 3 (bit fields)       | 0xF800/0x07E0/0x001F                        | -
os2v2_rle24 | OS/2 2.x, 64 bytes     | 4 (RLE24)            | -                                           | compression 4 (RLE24) is not supported
"
trim() { sed 's/^ *//; s/ *$//' <<<"$1"; }
while IFS='|' read -r name header code masks refusal; do
  name="$(trim "$name")"
  [ -n "$name" ] || continue
  header="$(trim "$header")" code="$(trim "$code")" masks="$(trim "$masks")" refusal="$(trim "$refusal")"
  file="$work/$name.bmp"
  text="$(bmpf_ok info "$file")" || continue
  grep -qx "header: *$header" <<<"$text" || fail "$name: no line 'header: $header' in: $text"
  grep -qx "compression code: *$code" <<<"$text" || fail "$name: no line 'compression code: $code' in: $text"
  if [ "$masks" = - ]; then
    ! grep -q "^bit-field masks:" <<<"$text" || fail "$name: masks shown for a file without bit fields: $text"
  else
    grep -qx "bit-field masks: *$masks" <<<"$text" || fail "$name: no line 'bit-field masks: $masks' in: $text"
  fi
  "$bmpf" convert "$file" "$work/$name.png" 2>"$work/stderr"
  status=$?
  if [ "$refusal" = - ]; then
    [ "$status" -eq 0 ] || fail "$name: convert failed: $(cat "$work/stderr")"
  else
    [ "$status" -eq 1 ] && [ "$(cat "$work/stderr")" = "bmpf: $file: $refusal" ] ||
      fail "$name: convert said \"$(cat "$work/stderr")\" (exit $status), not \"$refusal\""
  fi
done <<<"$expected"

# At bit count 0 neither the filter nor one of the host's readers takes data
# that hold no stream, so there is no page for info to describe: info refuses
# the file as convert does, naming the compression.
for case in "v3_jpeg0 | 4 \(JPEG\)" "v3_png0 | 5 \(PNG\)"; do
  name="$(trim "${case%|*}")" code="$(trim "${case#*|}")"
  file="$work/$name.bmp"
  expect 1 "^bmpf: $file: compression $code is not supported$" info "$file"
  expect 1 "^bmpf: $file: compression $code is not supported$" convert "$file" "$work/$name.png"
done

# The format's name follows the stored header, the format code stays the
# filter's; the probe names no bit fields and calls JPEG run-length encoding,
# the stored code names both.
# file | format line | compression line
named="
v3_565   | Windows bitmap (6)                     | bit fields
v5_565   | Windows bitmap, V5 header (74)         | bit fields
v4_argb  | Windows bitmap, V4 header (74)         | bit fields
v5_plain | Windows bitmap, V5 header (74)         | none
v3_jpeg  | Windows bitmap, JPEG compression (84)  | JPEG
"
while IFS='|' read -r name format compression; do
  name="$(trim "$name")"
  [ -n "$name" ] || continue
  format="$(trim "$format")" compression="$(trim "$compression")"
  text="$(bmpf_ok info "$work/$name.bmp")" || continue
  grep -qxF "format:            $format" <<<"$text" || fail "$name: no line 'format: $format' in: $text"
  grep -qxF "compression:       $compression" <<<"$text" ||
    fail "$name: no line 'compression: $compression' in: $text"
done <<<"$named"

# The same facts in JSON; the format code stays the filter's.
json="$(bmpf_ok info --json "$work/v4_argb.bmp")" &&
  json_check "$json" "d['format'] == 74 and (d['header'], d['headerBytes'], d['compressionCode']) == ('Windows V4', 108, 3) and d['bitFieldMasks'] == [0xFF0000, 0xFF00, 0xFF, 0xFF000000]" "v4_argb.bmp"
json="$(bmpf_ok info --json "$work/v4_argb.bmp")" &&
  json_check "$json" "d['formatName'] == 'Windows bitmap, V4 header' and d['compressionName'] == 'bit fields' and d['hasAlpha']" "v4_argb.bmp"
json="$(bmpf_ok info --json "$samples/os2_core.bmp")" &&
  json_check "$json" "(d['header'], d['headerBytes']) == ('OS/2 1.x', 12) and 'bitFieldMasks' not in d" "os2_core.bmp"
json="$(bmpf_ok info --json "$samples/badge.ico" --page 4)" &&
  json_check "$json" "(d['header'], d['headerBytes']) == ('Windows V3', 40)" "badge.ico page 4"

# A PNG input, as convert reads it: opaque RGB, and grey with alpha.
python3 - "$work" <<'PY'
import struct, sys, zlib
def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
def png(path, width, height, depth, colour_type, more, idat):
    ihdr = struct.pack(">IIBBBBB", width, height, depth, colour_type, 0, 0, 0)
    open(path, "wb").write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + more + chunk(b"IDAT", idat) + chunk(b"IEND", b""))
def rows(pixel):
    return zlib.compress(b"".join(b"\0" + pixel * 3 for _ in range(2)))
png(sys.argv[1] + "/rgb.png", 3, 2, 8, 2, b"", rows(b"\x10\x20\x30"))
png(sys.argv[1] + "/grey_alpha.png", 3, 2, 8, 4, b"", rows(b"\x80\x40"))
# Header chunks followed by image data that do not decode: 60,000 x 60,000
# 1-bit grey, and 9 x 9 with a palette of 12 entries.
png(sys.argv[1] + "/huge-grey1.png", 60000, 60000, 1, 0, b"", b"\x78\x9c\xff\xff")
png(sys.argv[1] + "/palette12.png", 9, 9, 8, 3, chunk(b"PLTE", bytes(range(36))), b"\x78\x9c\xff\xff")
PY
text="$(bmpf_ok info "$work/rgb.png")" &&
  for line in "format: *PNG" "width: *3" "height: *2" "PNG colour: *RGB, 8 bits per sample" "converts as: *24 bits per pixel, opaque"; do
    grep -qx "$line" <<<"$text" || fail "info rgb.png has no line matching \"$line\": $text"
  done
json="$(bmpf_ok info --json "$work/grey_alpha.png")" &&
  json_check "$json" "d['pngFile'] and d['pngColourType'] == 4 and d['convertsWithTransparency'] and d['convertsAsBitsPerPixel'] > 0" "grey_alpha.png"

# info reads the header chunks only, so it describes pictures whose pixels
# would not decode, or not fit the limits; convert refuses them.
for row in "huge-grey1.png:60000:1" "palette12.png:9:4"; do
  IFS=: read -r name side depth <<<"$row"
  json="$(bmpf_ok info --json "$work/$name")" || continue
  json_check "$json" "(d['width'], d['height'], d['convertsAsBitsPerPixel']) == ($side, $side, $depth) and not d['convertsWithTransparency']" "info $name"
  "$bmpf" convert "$work/$name" "$work/$name.bmp" 2>/dev/null && fail "convert read the pixels of $name"
done

finish
