#!/usr/bin/env bash
# libimgkernel.so shows the programs that link it the kernel operations that
# kernel/kernel.h declares, the host API and the integrator's API: every C++
# symbol it exports is in the namespace imgk and declared in an installed
# header, or one that the installed bmpf imports, or in the namespace bmpfilter
# and declared in bmpfilter/bmpfilter.hpp; and every function that the
# installed headers declare (and do not define inline) is exported. Test
# controls and the structure readers it shares with the filter are not
# exported.
source "$(dirname "$0")/lib/common.bash"
command -v nm >/dev/null || skip "nm is not installed"

build_dir="$(cd "$bin_dir/.." && pwd)"
cmake --install "$build_dir" --prefix "$work/prefix" >"$work/install.log" 2>&1 ||
  { fail "cmake --install failed: $(tail -5 "$work/install.log")"; finish; }
headers="$work/prefix/include/bmpfilter"
lib="$(ls "$work"/prefix/lib*/libimgkernel.so)"
exports="$(nm -D --defined-only "$lib" | awk '{print $NF}')"

operations="$({
  grep -oE '\bkernel[A-Za-z]+\(' "$headers/kernel/kernel.h"
  grep -oE '\bbmpf_[a-z_]+\(' "$headers/bmpfilter.h"
} | tr -d '(' | LC_ALL=C sort -u)"
c_exports="$(grep -v '^_Z' <<<"$exports" | LC_ALL=C sort)"
[ "$c_exports" = "$operations" ] ||
  fail "the C symbols are not the kernel operations of kernel.h and the calls of bmpfilter.h: $(diff <(echo "$operations") <(echo "$c_exports") | grep '^[<>]' | tr '\n' ' ')"

imports="$(nm -D --undefined-only "$work/prefix/bin/bmpf" | awk '{print $NF}')"
while read -r symbol; do
  [ -n "$symbol" ] || continue
  name="$(c++filt "$symbol")"
  if [[ "$name" == bmpfilter::* ]]; then
    word="${name#bmpfilter::}"
    word="${word%%[(:<[]*}"
    grep -qE "\b$word\(|(struct|class) $word\b" "$headers/bmpfilter.hpp" ||
      fail "exports $name, which bmpfilter/bmpfilter.hpp does not declare"
    continue
  fi
  if [[ "$name" != imgk::* ]]; then
    fail "exports $name, outside the host API"
    continue
  fi
  # The class or function right after the namespace.
  word="${name#imgk::}"
  word="${word%%[(:<[]*}"
  grep -rqE "\b$word\(|(struct|class) $word\b" "$headers" && continue
  grep -qxF "$symbol" <<<"$imports" && continue
  fail "exports $name, which no installed header declares and bmpf does not call"
done <<<"$(grep '^_Z' <<<"$exports")"

# Functions declared at namespace level in the installed C++ headers: a line
# that starts with a type and names a function, not after a template line.
declared_in() {
  cat "$@" | awk '
  /^template/ { after_template = 1; next }
  after_template { after_template = 0; next }
  /^(inline|constexpr|static|typedef|using|extern|class|struct|enum|namespace|#|\/\/)/ { next }
  match($0, /^[A-Za-z_][A-Za-z0-9_:<>,*& ]* [*&]*[a-z][A-Za-z0-9_]*\(/) {
    head = substr($0, 1, RLENGTH - 1)
    sub(/.*[ *&]/, "", head)
    print head
  }' | LC_ALL=C sort -u
}
demangled="$(grep '^_Z' <<<"$exports" | c++filt)"
for space in imgk bmpfilter; do
  if [ "$space" = imgk ]; then
    declared="$(declared_in "$headers"/*/*/*.hpp)"
  else
    declared="$(declared_in "$headers/bmpfilter.hpp")"
  fi
  [ -n "$declared" ] || fail "found no function declared in the installed headers of $space"
  for name in $declared; do
    grep -qE "^$space::$name(\[abi:[a-z0-9]+\])?\(" <<<"$demangled" ||
      fail "the installed headers declare $space::$name, which libimgkernel.so does not export"
  done
done
finish
