#!/usr/bin/env bash
# Builds the tool and runs it on the sample files that ship with the project:
# describes each, converts one, and builds a multi-size icon page by page.
set -euo pipefail
cd "$(dirname "$0")/.."
# The demo needs only what the build does; the tests are left out of it.
./scripts/install-deps.sh build
cmake --preset default -DBMPF_TESTS=OFF >/dev/null
cmake --build --preset default --target bmpf bmpfilter >/dev/null
bmpf=build/default/bin/bmpf
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT

run() {
  echo "\$ bmpf $*"
  "$bmpf" "$@"
  echo
}

for f in samples/*.bmp samples/*.ico samples/*.cur; do
  [ -e "$f" ] || continue
  run info "$f"
done
run info samples/windows_rle8.bmp --json

# A conversion: the 24-bit sunset as a run-length encoded 8-bit bitmap, and
# back to PNG.
run convert samples/windows24.bmp "$out/sunset-rle8.bmp" --to bmp-rle --bpp 8
run info "$out/sunset-rle8.bmp"
run convert "$out/sunset-rle8.bmp" "$out/sunset.png"
ls -l "$out/sunset.png"
echo

# A multi-size icon: the first add-page creates the file, the others insert,
# append and replace pages; delete-page takes one out again.
icon="$out/sizes.ico"
run add-page "$icon" samples/badge.ico --page 4
run add-page "$icon" samples/badge.ico --page 2 --at 1
run add-page "$icon" samples/os2_core.bmp --at end --bpp 8
run add-page "$icon" samples/pointer.cur --replace 3
run delete-page "$icon" 1
