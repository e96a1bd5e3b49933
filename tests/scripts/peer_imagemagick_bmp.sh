#!/usr/bin/env bash
# Bitmaps written by ImageMagick's BMP2 (OS/2 1.x header), BMP3 (40-byte
# header) and BMP (124-byte header) writers load through bmpf with the pixels
# that ImageMagick and Pillow decode from the same files.
source "$(dirname "$0")/lib/common.bash"
require_imagemagick
require_pillow

# Sources of odd widths, so that every depth has row padding.
"$magick" "$samples/windows24.bmp" -crop 37x29+0+0 +repage "$work/sunset.png"
"$magick" "$samples/windows_rle8.bmp" -crop 45x31+1+1 +repage "$work/rings.png"

# name source writer options, and what bmpf info must then report: format
# code and depth (so that each case really is the variant it is named after)
cases="
bmp2-4    rings  BMP2 -colors 16 -type Palette               14 4
bmp2-8    rings  BMP2 -type Palette                          14 8
bmp2-24   sunset BMP2 -type TrueColor                        14 24
bmp3-1    rings  BMP3 -colors 2 -type Palette                6  1
bmp3-4    rings  BMP3 -colors 16 -type Palette -compress None 6 4
bmp3-8    rings  BMP3 -type Palette -compress None           6  8
bmp3-rle8 rings  BMP3 -type Palette -compress RLE            84 8
bmp3-24   sunset BMP3 -type TrueColor                        6  24
bmp5-24   sunset BMP  -type TrueColor                        74 24
bmp5-rle8 rings  BMP  -type Palette -compress RLE            74 8
"
while read -r name source writer rest; do
  [ -n "$name" ] || continue
  read -r -a words <<<"$rest"
  depth="${words[-1]}"
  format="${words[-2]}"
  options=("${words[@]:0:${#words[@]}-2}")
  file="$work/$name.bmp"
  "$magick" "$work/$source.png" "${options[@]}" "$writer:$file" || { fail "ImageMagick did not write $name"; continue; }
  json="$(bmpf_ok info "$file" --json)" || continue
  json_check "$json" "d['format'] == $format and d['bitsPerPixel'] == $depth" "$name"
  bmpf_ok convert "$file" "$work/$name.bmpf.png" >/dev/null || continue
  "$magick" "$file" "$work/$name.magick.png"
  same_pixels "$work/$name.bmpf.png" "$work/$name.magick.png"
  same_pixels "$work/$name.bmpf.png" "$file"
done <<<"$cases"

finish
