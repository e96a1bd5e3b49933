#!/usr/bin/env bash
# Builds the benchmark (Release, the release preset) and runs it against the peer
# codecs and the copy limit.
#   ./scripts/bench.sh            1, 4 and 16 megapixels (a few minutes), then the
#                                 whole conversions below
#   ./scripts/bench.sh --full     adds 64 megapixels
# Any other bmpf_bench option is passed on (--only TEXT, --sweep, --sizes 1,4).
#   ./scripts/bench.sh whole [--megapixels 16] [--runs 5] [--only TEXT] [--png-levels]
#                                 only the whole conversions: `bmpf convert` against
#                                 ImageMagick, GraphicsMagick, Pillow, netpbm and cp
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release --target bmpf_bench bmpfilter bmpf >/dev/null
# Debian's Python, which has Pillow.
whole() { /usr/bin/python3 bench/whole_process.py build/release/bin/bmpf "$@"; }
if [ "${1:-}" = whole ]; then
  shift
  whole "$@"
  exit
fi
build/release/bin/bmpf_bench "$@"
if [ $# -eq 0 ]; then
  echo
  whole
fi
