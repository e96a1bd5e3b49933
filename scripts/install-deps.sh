#!/usr/bin/env bash
# Installs the Debian packages that the build, the tests, the peer comparisons
# and the benchmarks need, when any of them is missing.
set -euo pipefail
packages=(cmake ninja-build g++ clang libclang-rt-14-dev clang-format libgtest-dev libgmock-dev
  libbenchmark-dev libpng-dev pkg-config imagemagick icoutils python3 python3-pil libstb-dev
  libfreeimage-dev libsdl2-dev graphicsmagick python3-gi gir1.2-gdkpixbuf-2.0 netpbm
  python3-opencv)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
$sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}" \
  >/dev/null || { $sudo apt-get update >/dev/null && $sudo env DEBIAN_FRONTEND=noninteractive \
  apt-get install -y --no-install-recommends "${missing[@]}" >/dev/null; }
