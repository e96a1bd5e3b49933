#!/usr/bin/env bash
# Builds and runs the benchmark against the peer codecs and the copy limit.
#   ./scripts/bench.sh            1, 4 and 16 megapixels (a few minutes)
#   ./scripts/bench.sh --full     adds 64 megapixels
# Any other bmpf_bench option is passed on (--only TEXT, --sweep, --sizes 1,4).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default --target bmpf_bench bmpfilter >/dev/null
exec build/default/bin/bmpf_bench "$@"
