#!/usr/bin/env bash
# A conversion through standard input or output that is ended part way (an
# interrupt, SIGTERM, SIGKILL, a pipe closed by the other side) leaves
# nothing in $TMPDIR, and nothing beside its output but what the next write of
# that output removes (only after SIGKILL, which no program can answer).
source "$(dirname "$0")/lib/common.bash"

scratch="$work/scratch"
out="$work/out"
mkdir "$scratch" "$out"
# Random pixels, so that the PNG encoder takes a while: about 6.75 MB.
noise="$work/noise.bmp"
/usr/bin/python3 -c 'import os, struct, sys
w = h = 1500
pixels = os.urandom(w * 3 * h)
header = struct.pack("<IiiHHIIiiII", 40, w, h, 1, 24, 0, len(pixels), 0, 0, 0, 0)
open(sys.argv[1], "wb").write(b"BM" + struct.pack("<IHHI", 54 + len(pixels), 0, 0, 54) + header + pixels)' "$noise"

# The three forms; each reads the noise and writes a PNG. start_form runs one
# in the background as bmpf itself ($! is its process), with the default
# handling of interrupts restored (a script's background jobs ignore them).
start_form() {
  local run=(env --default-signal=INT,QUIT TMPDIR="$scratch" "$bmpf" convert)
  case "$1" in
    file-to-out) "${run[@]}" "$noise" - --to png >/dev/null 2>&1 & ;;
    in-to-file) "${run[@]}" - "$out/o.png" <"$noise" >/dev/null 2>&1 & ;;
    in-to-out) "${run[@]}" - - --to png <"$noise" >/dev/null 2>&1 & ;;
  esac
}
forms=(file-to-out in-to-file in-to-out)

left_in_scratch() { ls -A "$scratch"; }
left_beside_output() { find "$out" -name '*.bmpf-*'; }

start=$(date +%s%N)
start_form in-to-file
wait $! || fail "a whole conversion of the noise failed"
run_ms=$((($(date +%s%N) - start) / 1000000))
[ "$run_ms" -ge 20 ] || run_ms=20
rm -f "$out/o.png"

# --- signals ---------------------------------------------------------------------
# Each form and signal is tried until one run was ended by the signal part way,
# at most 4 rounds, all within 90 s.
deadline=$(($(date +%s) + 90))
for form in "${forms[@]}"; do
  for signal in INT TERM KILL; do
    ended=0
    for round in 1 2 3 4; do
      [ "$(date +%s)" -lt "$deadline" ] || break
      start_form "$form"
      runner=$!
      sleep "$(printf '0.%03d' $((RANDOM % (run_ms * 8 / 10) + 1)))"
      kill -"$signal" "$runner" 2>/dev/null
      wait "$runner"
      status=$?
      [ -z "$(left_in_scratch)" ] ||
        fail "$form, SIG$signal: left in \$TMPDIR: $(left_in_scratch)"
      if [ "$signal" != KILL ] && [ -n "$(left_beside_output)" ]; then
        fail "$form, SIG$signal: left beside the output: $(left_beside_output)"
      fi
      rm -rf "${scratch:?}"/* "${out:?}"/*
      [ "$status" -gt 128 ] && { ended=1; break; }
    done
    [ "$ended" -eq 1 ] || echo "note: $form was not ended part way by SIG$signal in 4 rounds"
  done
done

# After SIGKILL the working file beside the output stays; the next write of
# that output removes it.
start_form in-to-file
runner=$!
for k in $(seq 1 200); do [ -n "$(left_beside_output)" ] && break; sleep 0.005; done
kill -KILL "$runner" 2>/dev/null
wait "$runner"
if [ -n "$(left_beside_output)" ]; then
  bmpf_ok convert "$samples/windows24.bmp" "$out/o.png" >/dev/null
  [ -z "$(left_beside_output)" ] || fail "the next write left: $(left_beside_output)"
else
  echo "note: no working file was seen before the kill"
fi
rm -rf "${out:?}"/*

# --- pipes closed by the other side -----------------------------------------------
# A reader that stops early, a writer that stops early, and both.
TMPDIR="$scratch" "$bmpf" convert "$noise" - --to png | head -c 10 >/dev/null
[ -z "$(left_in_scratch)" ] || fail "a reader that stopped early left: $(left_in_scratch)"
head -c 100000 "$noise" | TMPDIR="$scratch" "$bmpf" convert - "$out/o.png" 2>/dev/null
[ -z "$(left_in_scratch)$(left_beside_output)" ] ||
  fail "a writer that stopped early left: $(left_in_scratch) $(left_beside_output)"
head -c 100000 "$noise" | TMPDIR="$scratch" "$bmpf" convert - - --to png 2>/dev/null | head -c 10 >/dev/null
[ -z "$(left_in_scratch)" ] || fail "both pipes closed left: $(left_in_scratch)"

finish
