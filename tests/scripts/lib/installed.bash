# check_installed PREFIX WORK [CXX]: checks a package installed into PREFIX as
# a newcomer would use it, working in the folder WORK:
# - the installed bmpf finds the installed plug-in with no environment
#   variable, and BMPF_FILTER or --filter name another one;
# - the host program of the README builds against the installed package with
#   the CMake package and with pkg-config (compiler CXX, default c++), and
#   runs;
# - the manual page is installed.
# Prints "FAIL: ..." for each fault and returns the number of faults. Safe to
# call under `set -e`.
check_installed() {
  local prefix="$1" work="$2" cxx="${3:-c++}" faults=0
  local readme samples
  readme="$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)/README.md"
  samples="$(dirname "$readme")/samples"
  fault() {
    echo "FAIL: $*" >&2
    faults=$((faults + 1))
  }
  # No variable of the build or the session leads the tool to its plug-in.
  clean() { env -i PATH=/usr/bin:/bin HOME="$work" "$@"; }
  local bmpf="$prefix/bin/bmpf"

  local version
  version="$(clean "$bmpf" --version)" || fault "installed bmpf --version failed"
  grep -q "^plug-in: $prefix/lib.*/bmpfilter/libbmpfilter.so$" <<<"$version" ||
    fault "installed bmpf does not name the installed plug-in: $version"
  clean "$bmpf" info "$samples/badge.ico" --page 2 >/dev/null ||
    fault "installed bmpf cannot read a sample"
  local status message
  message="$(clean BMPF_FILTER="$work/elsewhere.so" "$bmpf" info "$samples/badge.ico" 2>&1)" &&
    status=0 || status=$?
  [ "$status" -eq 1 ] && grep -q "elsewhere\.so" <<<"$message" ||
    fault "BMPF_FILTER does not name the plug-in to load: exit $status, $message"
  message="$(clean "$bmpf" info --filter "$work/other.so" "$samples/badge.ico" 2>&1)" || true
  grep -q "other\.so" <<<"$message" || fault "--filter does not name the plug-in to load: $message"
  [ -s "$prefix/share/man/man1/bmpf.1" ] || fault "the manual page is not installed"

  # The host program and its CMake lines, as the README gives them.
  mkdir -p "$work/host"
  python3 - "$readme" "$work/host" <<'PY' || fault "the README has no host program and CMake lines"
import re, sys
text = open(sys.argv[1]).read()
program = re.search(r"```cpp\n(.*?)```", text, re.S)
cmake = re.search(r"```cmake\n(.*?)```", text, re.S)
if not program or not cmake:
    sys.exit(1)
open(sys.argv[2] + "/bmp2rle.cpp", "w").write(program.group(1))
open(sys.argv[2] + "/CMakeLists.txt", "w").write(
    "cmake_minimum_required(VERSION 3.22)\nproject(host_example CXX)\n"
    "set(CMAKE_CXX_STANDARD 20)\n" + cmake.group(1))
PY
  if clean CXX="$(command -v "$cxx")" cmake -S "$work/host" -B "$work/host/build" \
    -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_BUILD_TYPE=Release >"$work/host.log" 2>&1 &&
    cmake --build "$work/host/build" >>"$work/host.log" 2>&1; then
    clean "$work/host/build/bmp2rle" "$samples/windows24.bmp" "$work/rle8.bmp" >/dev/null ||
      fault "the host program built with CMake does not run"
    clean "$bmpf" info --json "$work/rle8.bmp" | grep -q '"compressionName": "Run Length"' ||
      fault "the host program did not write an RLE bitmap"
  else
    fault "the host program does not build with the CMake package: $(tail -20 "$work/host.log")"
  fi
  local flags
  if flags="$(clean PKG_CONFIG_PATH="$prefix/lib/pkgconfig" pkg-config --cflags --libs bmpfilter)"; then
    # shellcheck disable=SC2086 # the flags are words
    "$cxx" -std=c++20 "$work/host/bmp2rle.cpp" -o "$work/host/bmp2rle-pc" $flags \
      -Wl,-rpath,"$prefix/lib" >"$work/pc.log" 2>&1 &&
      clean "$work/host/bmp2rle-pc" "$samples/os2_core.bmp" "$work/rle8-pc.bmp" >/dev/null ||
      fault "the host program does not build and run with pkg-config: $(tail -20 "$work/pc.log")"
  else
    fault "pkg-config does not find bmpfilter.pc in $prefix/lib/pkgconfig"
  fi
  return "$faults"
}
