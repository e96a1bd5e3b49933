#!/usr/bin/env bash
# What a packager and a newcomer do, on a fresh clone of the committed tree:
# the README's install commands as written (a plain Release build of the
# libraries and the tool, warnings not errors, installed into $HOME/.local)
# with g++ and with clang, then the installed tool and the README's host
# program built against the installed package; and the README's demo command.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
# clang, and python3 for reading the README, come with the tests' packages.
"$root/scripts/install-deps.sh" build tests
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
git clone --quiet "$root" "$work/src"
source "$work/src/tests/scripts/lib/installed.bash"
readme_block "$work/src/README.md" "## Installing" '```sh' >"$work/install.sh" ||
  { echo "the README has no install commands"; exit 1; }
for compilers in "gcc g++" "clang clang++"; do
  read -r cc cxx <<<"$compilers"
  home="$work/home-$cxx"
  mkdir -p "$home"
  rm -rf "$work/src/build/release"
  echo "== the README's install commands with $cxx, then the host program"
  (cd "$work/src" && CC="$cc" CXX="$cxx" HOME="$home" bash -e "$work/install.sh") \
    >"$work/build.log" 2>&1 || { tail -40 "$work/build.log"; exit 1; }
  if grep -q "warning:" "$work/build.log"; then
    grep -A5 "warning:" "$work/build.log" | head -40
    echo "the plain $cxx build warns"
    exit 1
  fi
  mkdir -p "$work/check-$cxx"
  check_installed "$home/.local" "$work/check-$cxx" "$cxx" ||
    { echo "the package built with $cxx fails its install check"; exit 1; }
done
# The README's first command on the fresh clone: it builds the tool and runs it
# on the samples.
echo "== ./scripts/demo.sh on the fresh clone"
(cd "$work/src" && ./scripts/demo.sh >"$work/demo.log" 2>&1) || { tail -20 "$work/demo.log"; exit 1; }
echo "install check: 3 passed, 0 failed"
