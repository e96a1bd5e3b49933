#!/usr/bin/env bash
# A read sees one version of its file: while three writers put their own
# picture in place of T.bmp over and over (each a complete file renamed into
# place), every conversion of T.bmp succeeds and gives exactly one of the
# three pictures, never the header of one with the pixels of another.
# Bounded in reads and in time.
source "$(dirname "$0")/lib/common.bash"

# Three pictures of other sizes and depths, large enough that a read takes a
# while between its first look at the file and its last.
head -c 60000 /dev/urandom >"$work/noise.raw"
check "picture A" "$bmpf" convert --raw --width 300 --height 200 --bpp 8 "$work/noise.raw" "$work/A.bmp"
check "picture B" "$bmpf" convert --raw --width 100 --height 150 --bpp 24 "$work/noise.raw" "$work/B.bmp"
check "picture C" "$bmpf" convert --raw --width 400 --height 300 --bpp 4 "$work/noise.raw" "$work/C.bmp"
for v in A B C; do
  check "what the writer of $v leaves" "$bmpf" convert "$work/$v.bmp" "$work/T$v.bmp"
  check "what a read of $v gives" "$bmpf" convert "$work/T$v.bmp" "$work/ref$v.png"
done
cp "$work/TA.bmp" "$work/T.bmp"

stop="$work/stop"
writer() {
  while [ ! -e "$stop" ]; do "$bmpf" convert "$work/$1.bmp" "$work/T.bmp" 2>/dev/null; done
}
writers=()
for v in A B C; do
  writer "$v" &
  writers+=($!)
done

# Meanwhile the bytes under the name are read as they are, many times over:
# each must be one writer's whole file. A writer that took the name for an
# unnamed file while another renamed its file in (the old file shows no links
# for a moment) would rewrite the new file in place, and these reads would
# see it empty or part written.
python3 - "$work" "$stop" >"$work/raw_reads" <<'EOF2' &
import os, sys, time
work, stop = sys.argv[1], sys.argv[2]
whole = {open(os.path.join(work, "T%s.bmp" % v), "rb").read() for v in "ABC"}
reads = torn = 0
deadline = time.monotonic() + 4
while reads < 200000 and time.monotonic() < deadline and not os.path.exists(stop):
    with open(os.path.join(work, "T.bmp"), "rb") as f:
        torn += f.read() not in whole
    reads += 1
print(reads, torn)
EOF2
raw_reader=$!

reads=0
mixed=0
deadline=$((SECONDS + 4))
while [ "$reads" -lt 400 ] && [ "$SECONDS" -lt "$deadline" ]; do
  reads=$((reads + 1))
  if ! "$bmpf" convert "$work/T.bmp" "$work/out.png" 2>"$work/stderr"; then
    mixed=$((mixed + 1))
    fail "read $reads of T.bmp failed: $(cat "$work/stderr")"
  elif ! cmp -s "$work/out.png" "$work/refA.png" && ! cmp -s "$work/out.png" "$work/refB.png" &&
    ! cmp -s "$work/out.png" "$work/refC.png"; then
    mixed=$((mixed + 1))
    fail "read $reads of T.bmp gave a picture that none of the writers wrote"
  fi
  [ "$mixed" -lt 5 ] || break
done
wait "$raw_reader"
touch "$stop"
for pid in "${writers[@]}"; do wait "$pid"; done
[ "$reads" -ge 20 ] || fail "only $reads reads in the time allowed"
echo "$reads reads, $mixed of them wrong"
read -r raw_reads raw_torn <"$work/raw_reads"
[ "${raw_reads:-0}" -ge 1000 ] || fail "only ${raw_reads:-0} reads of the bytes in the time allowed"
[ "${raw_torn:-1}" -eq 0 ] || fail "$raw_torn of $raw_reads reads of the bytes found no writer's whole file"
echo "$raw_reads reads of the bytes, ${raw_torn:-?} of them no whole file"

finish
