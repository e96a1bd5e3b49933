#!/usr/bin/env bash
# `cmake --install` of this build into a temporary prefix: the installed tool
# finds its plug-in, and the README's host program builds against the
# installed package (CMake and pkg-config) and runs.
source "$(dirname "$0")/lib/common.bash"
source "$(dirname "$0")/lib/installed.bash"

build_dir="$(cd "$bin_dir/.." && pwd)"
# A host program built without the sanitizers cannot load libraries built with
# them; the plain builds check the package.
grep -Eq "^BMPF_(SANITIZE|TSAN):BOOL=ON" "$build_dir/CMakeCache.txt" && skip "a sanitizer build"
command -v pkg-config >/dev/null || skip "pkg-config is not installed"

cmake --install "$build_dir" --prefix "$work/prefix" >"$work/install.log" 2>&1 ||
  fail "cmake --install failed: $(tail -5 "$work/install.log")"
for file in bin/bmpf lib/libimgkernel.so lib/bmpfilter/libbmpfilter.so \
  include/bmpfilter/kernel/kernel.h include/bmpfilter/imgkernel/host/host.hpp \
  lib/cmake/bmpfilter/bmpfilterConfig.cmake lib/pkgconfig/bmpfilter.pc; do
  [ -e "$work/prefix/$file" ] || fail "$file is not installed"
done
# The kernel library carries its version, and its soname names the major one.
soname="$(readelf -d "$work/prefix/lib/libimgkernel.so" 2>/dev/null | grep -o 'SONAME.*')"
grep -Eq '\[libimgkernel\.so\.[0-9]+\]' <<<"$soname" || fail "libimgkernel.so has no versioned soname: $soname"
compiler="$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$build_dir/CMakeCache.txt")"
mkdir -p "$work/check"
check_installed "$work/prefix" "$work/check" "${compiler:-c++}" ||
  fail "$? fault(s) in the installed package"
finish
