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
touch "$stop"
for pid in "${writers[@]}"; do wait "$pid"; done
[ "$reads" -ge 20 ] || fail "only $reads reads in the time allowed"
echo "$reads reads, $mixed of them wrong"

finish
