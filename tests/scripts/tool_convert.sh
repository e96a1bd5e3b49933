#!/usr/bin/env bash
# `bmpf convert` round trips: every sample to PNG, from that PNG to each kind
# of file at the sample's own depth (so every colour fits), and back to PNG
# with the same pixels; direct conversions between the bitmap kinds; raw data.
source "$(dirname "$0")/lib/common.bash"
require_pillow

# pixels_match A B: the two files hold the same pixels (fully transparent ones
# match whatever their colour, since icons store them as black). Bytes may
# differ where one kind of file keeps a resolution and the other does not.
pixels_match() {
  "$PEER_PYTHON" "$root/tests/scripts/lib/same_pixels.py" "$1" "$2" >/dev/null
}

# info_is FILE EXPRESSION: a check on the JSON record of FILE (page 1).
info_is() {
  local json
  json="$(bmpf_ok info "$1" --page 1 --json)" && json_check "$json" "$2" "info $(basename "$1")"
}

# source page depth targets (each target as --to takes it; the PNG of the
# sample goes there and back)
cases="
windows24.bmp    1 24 bmp os2 os2v2
windows_rle8.bmp 1 8  bmp bmp-rle os2 os2v2
os2_core.bmp     1 4  bmp bmp-rle os2 os2v2
os2_v2.bmp       1 8  bmp bmp-rle os2v2
os2_array.bmp    1 4  bmp os2
badge.ico        1 1  ico cur
badge.ico        2 4  ico cur
badge.ico        3 8  ico
badge.ico        4 24 ico cur
pointer.cur      1 4  cur ico
"
# format code per target name
declare -A code=([bmp]=6 [bmp-rle]=84 [os2]=14 [os2v2]=74 [ico]=91 [cur]=92)
while read -r file page depth targets; do
  [ -n "$file" ] || continue
  base="$work/${file%.*}-$page"
  bmpf_ok convert "$samples/$file" "$base.png" --page "$page" >/dev/null || continue
  for target in $targets; do
    out="$base.$target"
    bmpf_ok convert "$base.png" "$out" --to "$target" --bpp "$depth" >/dev/null || continue
    info_is "$out" "d['format'] == ${code[$target]} and d['bitsPerPixel'] == $depth"
    bmpf_ok convert "$out" "$out.png" >/dev/null &&
      { pixels_match "$base.png" "$out.png" || fail "$file page $page through $target: the pixels changed"; }
  done
done <<<"$cases"

# The depth, when none is asked for: the source's where the target takes it,
# else the nearest one it takes.
bmpf_ok convert "$samples/windows_rle8.bmp" "$work/keep.bmp" >/dev/null &&
  info_is "$work/keep.bmp" "d['format'] == 6 and d['bitsPerPixel'] == 8"
bmpf_ok convert "$samples/badge.ico" "$work/one.bmp" --page 1 --to bmp-rle >/dev/null &&
  info_is "$work/one.bmp" "d['format'] == 84 and d['bitsPerPixel'] == 4"
bmpf_ok convert "$samples/windows24.bmp" "$work/sixteen.bmp" --bpp 16 >/dev/null &&
  bmpf_ok convert "$work/sixteen.bmp" "$work/sixteen.cur" >/dev/null &&
  info_is "$work/sixteen.cur" "d['format'] == 92 and d['bitsPerPixel'] == 24"

# The extension of OUT names the target, in either case: .dib a Windows
# bitmap, .rle a run-length encoded one.
while read -r name code; do
  bmpf_ok convert "$samples/windows_rle8.bmp" "$work/$name" >/dev/null &&
    info_is "$work/$name" "d['format'] == $code and d['bitsPerPixel'] == 8"
done <<'CASES'
rings.dib 6
rings.RLE 84
rings.Bmp 6
CASES

# Direct conversions between bitmap kinds keep the pixels.
bmpf_ok convert "$samples/windows_rle8.bmp" "$work/rle8.png" >/dev/null
bmpf_ok convert "$samples/windows_rle8.bmp" "$work/rle8-os2.bmp" --to os2 >/dev/null &&
  bmpf_ok convert "$work/rle8-os2.bmp" "$work/rle8-os2.png" >/dev/null &&
  { pixels_match "$work/rle8.png" "$work/rle8-os2.png" || fail "RLE8 to OS/2 1.x changed the pixels"; }

# Without --bpp, a depth RLE cannot encode becomes the nearest one it does.
bmpf_ok convert "$samples/windows24.bmp" "$work/rle-from-24.bmp" --to bmp-rle >/dev/null &&
  info_is "$work/rle-from-24.bmp" "d['format'] == 84 and d['bitsPerPixel'] == 8"

# Dithering changes how colours are reduced.
bmpf_ok convert "$samples/windows24.bmp" "$work/flat.bmp" --bpp 4 >/dev/null
bmpf_ok convert "$samples/windows24.bmp" "$work/dithered.bmp" --bpp 4 --dither >/dev/null
cmp -s "$work/flat.bmp" "$work/dithered.bmp" && fail "--dither made no difference at 4 bits"

# PNG levels trade size for speed and keep the pixels: stored rows make the
# largest file, level 9 one no larger than the default's.
bmpf_ok convert "$samples/windows24.bmp" "$work/level-default.png" >/dev/null
for level in 0 9; do
  bmpf_ok convert "$samples/windows24.bmp" "$work/level$level.png" --png-level "$level" >/dev/null &&
    same_pixels "$work/level-default.png" "$work/level$level.png"
done
size() { wc -c <"$1"; }
[ "$(size "$work/level0.png")" -gt "$(size "$work/level-default.png")" ] ||
  fail "--png-level 0 is not larger than the default"
[ "$(size "$work/level9.png")" -le "$(size "$work/level-default.png")" ] ||
  fail "--png-level 9 is larger than the default"

# Raw data: the pixel rows of a sample read without its headers give the same
# picture as the sample itself. windows24.bmp has its rows at 54;
# windows_rle8.bmp its 32 palette entries at 54 and its RLE8 stream at 182.
bmpf_ok convert "$samples/windows24.bmp" "$work/sunset.png" >/dev/null
bmpf_ok convert --raw --width 40 --height 30 --bpp 24 --offset 54 "$samples/windows24.bmp" "$work/raw24.png" >/dev/null &&
  { pixels_match "$work/sunset.png" "$work/raw24.png" || fail "raw 24-bit rows differ from the file"; }
head -c 182 "$samples/windows_rle8.bmp" | tail -c 128 >"$work/rings.pal"
bmpf_ok convert --raw --width 48 --height 32 --bpp 8 --compression rle8 --offset 182 --palette "$work/rings.pal" \
  "$samples/windows_rle8.bmp" "$work/raw-rle8.png" >/dev/null &&
  { pixels_match "$work/rle8.png" "$work/raw-rle8.png" || fail "raw RLE8 stream differs from the file"; }
# 5-6-5 bit fields: the same rows read with 5-5-5 masks come out otherwise.
bmpf_ok convert "$samples/windows24.bmp" "$work/555.bmp" --bpp 16 >/dev/null &&
  bmpf_ok convert "$work/555.bmp" "$work/555.png" >/dev/null
bmpf_ok convert --raw --width 40 --height 30 --bpp 16 --offset 54 "$work/555.bmp" "$work/raw555.png" >/dev/null &&
  { pixels_match "$work/555.png" "$work/raw555.png" || fail "raw 16-bit rows differ from the file"; }
bmpf_ok convert --raw --width 40 --height 30 --bpp 16 --offset 54 --compression bitfields \
  --masks 0xF800,0x07E0,0x001F "$work/555.bmp" "$work/raw565.png" >/dev/null &&
  { pixels_match "$work/555.png" "$work/raw565.png" && fail "5-6-5 masks were not applied"; }

# A PNG of 256 pixels that becomes an icon's PNG page is stored as it is,
# whether convert makes the icon or add-page adds it.
bmpf_ok convert "$samples/logo-256.png" "$work/logo.ico" >/dev/null &&
  bmpf_ok add-page "$work/logo.ico" "$samples/logo-256.png" >/dev/null &&
  mkdir -p "$work/logo-pages" &&
  bmpf_ok extract "$work/logo.ico" --out-dir "$work/logo-pages" >/dev/null &&
  for page in 1 2; do
    cmp -s "$work/logo-pages/logo-$page-256x256.png" "$samples/logo-256.png" ||
      fail "page $page of the icon is not the PNG as it was"
  done

finish
