#!/usr/bin/env bash
# What a packager and a newcomer do, on a fresh clone of the committed tree: a
# plain Release build (no presets, warnings not errors) with g++ and with
# clang, `cmake --install` into a prefix, then the installed tool and the
# README's host program built against the installed package; and the README's
# demo command.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install-deps.sh"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
git clone --quiet "$root" "$work/src"
source "$work/src/tests/scripts/lib/installed.bash"
jobs="$(nproc)"
for compilers in "gcc g++" "clang clang++"; do
  read -r cc cxx <<<"$compilers"
  build="$work/build-$cxx"
  echo "== plain Release build with $cxx, install, host program"
  CC="$cc" CXX="$cxx" cmake -S "$work/src" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$build" --parallel "$jobs" >"$work/build.log" 2>&1 ||
    { tail -40 "$work/build.log"; exit 1; }
  if grep -q "warning:" "$work/build.log"; then
    grep -A5 "warning:" "$work/build.log" | head -40
    echo "the plain $cxx build warns"
    exit 1
  fi
  cmake --install "$build" --prefix "$work/prefix-$cxx" >/dev/null
  mkdir -p "$work/check-$cxx"
  check_installed "$work/prefix-$cxx" "$work/check-$cxx" "$cxx" ||
    { echo "the package built with $cxx fails its install check"; exit 1; }
done
# The README's first command on the fresh clone: it builds the tool and runs it
# on the samples.
echo "== ./scripts/demo.sh on the fresh clone"
(cd "$work/src" && ./scripts/demo.sh >"$work/demo.log" 2>&1) || { tail -20 "$work/demo.log"; exit 1; }
echo "install check: 3 passed, 0 failed"
