#!/usr/bin/env bash
# Builds the libFuzzer targets (preset `fuzz`) and runs every target for the
# given time, all at once, from the generated seeds and the corpus that earlier
# runs grew:
#   ./scripts/fuzz.sh [seconds-per-target]      (default 60)
# Prints executions, coverage and crashes per target and fails when any target
# crashed, leaked or tripped a sanitizer. Inputs that did so are kept in
# build/fuzz/findings/<target>/ (replay one with bin/fuzz_<target>_runner FILE);
# the logs are build/fuzz/logs/<target>.log.
set -uo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
case "$seconds" in
  '' | *[!0-9]*) echo "usage: $0 [seconds-per-target]" >&2; exit 2 ;;
esac

./scripts/install-deps.sh || exit 1
cmake --preset fuzz >/dev/null || exit 1
cmake --build --preset fuzz >/dev/null || { cmake --build --preset fuzz; exit 1; }

build=build/fuzz
targets=()
for binary in "$build"/bin/fuzz_*; do
  name=${binary##*/fuzz_}
  [[ $name == *_runner ]] && continue
  targets+=("$name")
done
[ ${#targets[@]} -gt 0 ] || { echo "fuzz: no targets were built" >&2; exit 1; }

rm -rf "$build/seeds" "$build/findings" "$build/logs"
mkdir -p "$build/logs"
"$build/bin/make_corpus" "$build/seeds" >/dev/null || exit 1

# Leaks and sanitizer reports end the run with a report; the caller's options
# (CI sets its own) are kept.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

# Each input is written to a file, and the host's saves flush theirs to disk:
# on a memory file system that costs nothing (about 4x the runs of the host
# target). The caller's TMPDIR is kept.
if [ -z "${TMPDIR:-}" ] && [ -d /dev/shm ] && [ -w /dev/shm ]; then export TMPDIR=/dev/shm; fi

pids=()
for t in "${targets[@]}"; do
  mkdir -p "$build/corpus/$t" "$build/findings/$t"
  inputs=("$build/corpus/$t" "$build/seeds/$t")
  # The gdk-pixbuf target starts from the load target's files and the samples.
  [ "$t" = pixbuf ] && inputs=("$build/corpus/$t" "$build/seeds/load" samples)
  [ -d "fuzz/regressions/$t" ] && inputs+=("fuzz/regressions/$t")
  "$build/bin/fuzz_$t" -max_total_time="$seconds" -print_final_stats=1 -timeout=10 \
    -rss_limit_mb=2048 -max_len=16384 -artifact_prefix="$build/findings/$t/" "${inputs[@]}" \
    >"$build/logs/$t.log" 2>&1 &
  pids+=($!)
done

failed=0
printf '%-8s %12s %8s %8s %8s  %s\n' target executions cov features crashes result
for i in "${!targets[@]}"; do
  t=${targets[$i]}
  wait "${pids[$i]}"
  status=$?
  log="$build/logs/$t.log"
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  last=$(grep -E '^#[0-9]+.*cov: ' "$log" | tail -1)
  cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$last")
  ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$last")
  crashes=$(find "$build/findings/$t" -type f | wc -l)
  result=ok
  if [ "$status" -ne 0 ] || [ "$crashes" -ne 0 ]; then
    result="FAILED (exit $status, see $log)"
    failed=1
  fi
  printf '%-8s %12s %8s %8s %8s  %s\n' "$t" "${execs:-?}" "${cov:-?}" "${ft:-?}" "$crashes" "$result"
done
exit $failed
