#!/usr/bin/env bash
# Installs the Debian packages of the named groups that are missing:
#   ./scripts/install-deps.sh build         what the libraries and the tool need
#   ./scripts/install-deps.sh build tests   and what the tests, the peer
#                                           comparisons and the benchmarks need
# With no group, both.
set -euo pipefail
# A C++20 compiler, CMake and Ninja (the presets use it), libpng and zlib,
# libjpeg-turbo (bitmaps that hold a JPEG stream, and JPEG files), stb_image_resize
# (the kernel's resampling), the headers of libwebp, libgif and librsvg (WebP,
# GIF and SVG sources, whose libraries are opened when a file needs them), and
# pkg-config for programs built against the installed package, and libdeflate
# (PNG image data inflated in one call).
build=(g++ cmake ninja-build libpng-dev zlib1g-dev libjpeg62-turbo-dev libstb-dev pkg-config
  libwebp-dev libgif-dev librsvg2-dev libdeflate-dev)
# clang for its build and the fuzz targets; GoogleTest and Google Benchmark;
# strace, to see when a write waits for the disk; zsh, whose completion is tested;
# pybind11, the Python headers and pytest for the Python module and its tests;
# the peer codecs that the tests and benchmarks compare with; gdk-pixbuf's
# development files (the loader modules of gtk/ are built when they are found),
# its thumbnailer, and Xvfb and eog for the test of a GTK program; Pillow's
# documentation (python-pil-doc), whose format pages the Pillow plug-in follows.
tests=(clang libclang-rt-14-dev clang-format libgtest-dev libgmock-dev libbenchmark-dev
  imagemagick graphicsmagick netpbm icoutils python3 python3-pil python3-gi
  gir1.2-gdkpixbuf-2.0 python3-opencv python3-numpy libfreeimage-dev libsdl2-dev
  libpixman-1-dev strace zsh pybind11-dev python3-dev python3-pytest
  libgdk-pixbuf-2.0-dev libgdk-pixbuf2.0-bin xvfb xauth eog python-pil-doc)
groups=("$@")
[ ${#groups[@]} -eq 0 ] && groups=(build tests)
packages=()
for group in "${groups[@]}"; do
  case "$group" in
    build) packages+=("${build[@]}") ;;
    tests) packages+=("${tests[@]}") ;;
    *) echo "install-deps.sh: unknown group $group (build, tests)" >&2; exit 2 ;;
  esac
done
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
