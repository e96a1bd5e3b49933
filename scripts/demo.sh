#!/usr/bin/env bash
# Builds the tool and runs it on the sample files that ship with the project.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default --target bmpf bmpfilter >/dev/null
bmpf=build/default/bin/bmpf
for f in samples/*.bmp samples/*.ico samples/*.cur; do
  [ -e "$f" ] || continue
  echo "\$ bmpf info $f"
  "$bmpf" info "$f"
  echo
done
