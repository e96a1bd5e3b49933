#!/usr/bin/env bash
# Writes that never lose a file, through the tool: a kill at any moment of a
# page edit of a large icon leaves the old file or the new one; a full disk
# and a size limit lose nothing; a failed conversion leaves its output; edits
# at once take turns while readers see whole files; - reads standard input
# and writes standard output; broken pages do not hide the others.
source "$(dirname "$0")/lib/common.bash"

sha() { sha256sum "$1" | cut -d' ' -f1; }
# leftovers FOLDER: the working files that a write left there.
leftovers() { find "$1" -name '*.bmpf-*' | sort; }
pages_of() { "$bmpf" info "$1" --json | python3 -c 'import json, sys; print(len(json.load(sys.stdin)))'; }

# --- a kill at random moments --------------------------------------------------
# 100 pages of 255 x 255 (about 20 MB). The file goes from A to B by adding a
# page and back to A by deleting it; after each kill it must be A or B.
big="$work/big.ico"
python3 "$root/tests/scripts/lib/make_icon.py" "$big" 100 255
cp "$big" "$work/a.ico"
bmpf_ok add-page "$work/a.ico" "$samples/windows24.bmp" >/dev/null
cp "$work/a.ico" "$work/b.ico"
bmpf_ok delete-page "$work/a.ico" 101 >/dev/null
a="$(sha "$work/a.ico")"
b="$(sha "$work/b.ico")"
cp "$work/a.ico" "$big"
# Both states load page by page.
for state in a b; do
  rm -rf "$work/pages" && mkdir "$work/pages"
  bmpf_ok extract "$work/$state.ico" --out-dir "$work/pages" >/dev/null
  [ "$(ls "$work/pages" | wc -l)" -eq "$(pages_of "$work/$state.ico")" ] ||
    fail "not every page of state $state loads"
done
# edit_time: how long one edit of the big icon takes, in ms (below 1000).
edit_time() {
  local start
  start=$(date +%s%N)
  bmpf_ok add-page "$big" "$samples/windows24.bmp" >/dev/null
  local ms=$((($(date +%s%N) - start) / 1000000 + 1))
  bmpf_ok delete-page "$big" 101 >/dev/null
  echo $((ms < 1000 ? ms : 999))
}
# kill_rounds WHAT ROUNDS SECONDS FROM: edits of the big icon killed at random
# moments from FROM percent of an edit's time on; after each it must be A or
# B. A file with another hard link is rewritten in place at the end of the
# edit, from a replay file kept beside it first: a kill once that file is
# there (before the rewrite, during it or just after it) leaves it, and the
# next write of the file (here one that then fails) finishes the killed edit,
# with a note unless the rewrite was already done. So whenever a replay file
# is left, the file must end as the killed edit's result, not merely A or B.
# That next write goes through NEXT (the icon's own name when not given): an
# unfinished write belongs to the file, whatever name it is finished through.
kill_rounds() {
  local what="$1" rounds="$2" next="${5:-$big}" edit_ms kills=0 finished=0 deadline now skip span result
  edit_ms="$(edit_time)"
  skip=$((edit_ms * $4 / 100))
  span=$((edit_ms - skip + 1))
  deadline=$(($(date +%s) + $3))
  for round in $(seq 1 "$rounds"); do
    [ "$(date +%s)" -lt "$deadline" ] || break
    if [ "$(sha "$big")" = "$a" ]; then
      "$bmpf" add-page "$big" "$samples/windows24.bmp" >/dev/null 2>&1 &
      result="$b"
    else
      "$bmpf" delete-page "$big" 101 >/dev/null 2>&1 &
      result="$a"
    fi
    editor=$!
    sleep "$(printf '0.%03d' $((skip + RANDOM % span)))"
    kill -KILL "$editor" 2>/dev/null && kills=$((kills + 1))
    wait "$editor" 2>/dev/null
    now="$(sha "$big")"
    if [ -f "$big.bmpf-replay.tmp" ]; then
      "$bmpf" delete-page "$next" 999 >/dev/null 2>"$work/err"
      if [ "$now" != "$result" ]; then
        grep -q "finished an interrupted earlier write" "$work/err" ||
          fail "$what, round $round: no note on finishing the write: $(cat "$work/err")"
        finished=$((finished + 1))
      fi
      now="$(sha "$big")"
      [ "$now" = "$result" ] || { fail "$what, round $round: the replay did not finish the killed edit"; break; }
    fi
    [ "$now" = "$a" ] || [ "$now" = "$b" ] || { fail "$what, round $round: the file is neither the old nor the new one"; break; }
  done
  [ "$kills" -gt 0 ] || fail "$what: no edit was killed"
  echo "kill test, $what: $kills edits killed, $finished finished from a replay; an edit takes about $edit_ms ms"
  # The next edit removes what the kills left.
  if [ "$(sha "$big")" = "$a" ]; then verb=(add-page "$big" "$samples/windows24.bmp"); else verb=(delete-page "$big" 101); fi
  bmpf_ok "${verb[@]}" >/dev/null
  [ -z "$(leftovers "$work")" ] || fail "$what: working files left after the next edit: $(leftovers "$work")"
}
kill_rounds "one link" 24 40 0
ln "$big" "$work/twin.ico"
kill_rounds "two hard links, finished through the other" 16 25 60 "$work/twin.ico"
[ "$(stat -c %h "$big")" -eq 2 ] && [ "$(sha "$work/twin.ico")" = "$(sha "$big")" ] ||
  fail "the hard links did not stay one file"
rm -f "$big" "$work/twin.ico" "$work/a.ico" "$work/b.ico"

# --- full disk, size limit, failed conversions ---------------------------------
icon="$work/badge.ico"
cp "$samples/badge.ico" "$icon"
before="$(sha "$icon")"
# A size limit: the working copy cannot grow past it.
(ulimit -f 8 && "$bmpf" add-page "$icon" "$samples/windows24.bmp" >/dev/null 2>"$work/err")
[ $? -eq 1 ] || fail "add-page under a size limit did not exit 1"
[ "$(sha "$icon")" = "$before" ] || fail "add-page under a size limit changed the file"
grep -q ": File too large$" "$work/err" || fail "a size limit does not say why: $(cat "$work/err")"
[ -z "$(leftovers "$work")" ] || fail "a working file was left under a size limit"

# A small disk of its own, where root may mount one.
disk="$work/disk"
mkdir "$disk"
if mount -t tmpfs -o size=64k tmpfs "$disk" 2>/dev/null; then
  trap 'umount "$disk" 2>/dev/null; rm -rf "$work"' EXIT
  cp "$samples/badge.ico" "$disk/badge.ico"
  # Full, then room for a copy of the icon (two pages of 4 KiB) and no more.
  head -c 1M /dev/zero >"$disk/filler" 2>/dev/null
  truncate -s -8192 "$disk/filler"
  disk_before="$(sha "$disk/badge.ico")"
  "$bmpf" add-page "$disk/badge.ico" "$samples/windows24.bmp" >/dev/null 2>"$work/err"
  [ $? -eq 1 ] || fail "add-page on a full disk did not exit 1"
  [ "$(sha "$disk/badge.ico")" = "$disk_before" ] || fail "add-page on a full disk changed the file"
  [ "$(wc -l <"$work/err")" -eq 1 ] || fail "a full disk gave more than one line: $(cat "$work/err")"
  grep -q ": No space left on device$" "$work/err" || fail "a full disk does not say why: $(cat "$work/err")"
  python3 "$root/tests/scripts/lib/make_icon.py" "$work/large.ico" 1 255
  for to in bmp "png --png-level 0"; do
    # shellcheck disable=SC2086
    "$bmpf" convert "$work/large.ico" "$disk/badge.ico" --to $to 2>"$work/err" &&
      fail "a conversion too large for the disk succeeded"
    grep -q ": No space left on device$" "$work/err" ||
      fail "a full disk does not say why, to $to: $(cat "$work/err")"
  done
  [ "$(sha "$disk/badge.ico")" = "$disk_before" ] || fail "a failed conversion changed its output"
  [ -z "$(leftovers "$disk")" ] || fail "working files left on the full disk: $(leftovers "$disk")"
  umount "$disk"
else
  echo "no tmpfs can be mounted here: the full-disk case is tried on /dev/full only"
fi
"$bmpf" info "$icon" >/dev/full 2>/dev/null && fail "info into /dev/full exited 0"
"$bmpf" convert "$icon" - --to bmp >/dev/full 2>/dev/null && fail "convert into /dev/full exited 0"

# A conversion that fails leaves an existing output as it was.
cp "$samples/windows24.bmp" "$work/out.bmp"
out_before="$(sha "$work/out.bmp")"
"$bmpf" convert --raw --width 300 --height 1 --bpp 8 "$samples/windows24.bmp" "$work/out.bmp" \
  --to ico 2>/dev/null && fail "an icon 300 pixels wide was written"
printf 'not an image' >"$work/junk.bmp"
"$bmpf" convert "$work/junk.bmp" "$work/out.bmp" 2>/dev/null && fail "converting junk succeeded"
[ "$(sha "$work/out.bmp")" = "$out_before" ] || fail "a failed conversion changed its output"

# Onto itself: one page works, several are refused.
cp "$samples/windows24.bmp" "$work/self.bmp"
bmpf_ok convert "$work/self.bmp" "$work/self.bmp" --to bmp-rle --bpp 8 >/dev/null
json_check "$("$bmpf" info "$work/self.bmp" --json)" 'd["format"] == 84' "converted onto itself"
"$bmpf" convert "$icon" "$icon" 2>"$work/err" && fail "a file of several pages was converted onto itself"
grep -q "add-page" "$work/err" && grep -q -- "--page" "$work/err" ||
  fail "the refusal does not point to add-page and --page: $(cat "$work/err")"
[ "$(sha "$icon")" = "$before" ] || fail "the refused conversion changed the file"
# Several pages to one image takes the largest (badge.ico's 32 x 32, page 4)
# and says so.
"$bmpf" convert "$icon" "$work/one.png" 2>"$work/err" || fail "convert of an icon failed"
grep -q "page 4, the largest, was converted" "$work/err" || fail "convert does not say which page it took: $(cat "$work/err")"

# A new file in a folder that cannot be written says so, in the system's words.
mkdir "$work/locked" && chmod 0555 "$work/locked"
for to in bmp png; do
  "$bmpf" convert "$samples/windows24.bmp" "$work/locked/new.$to" 2>"$work/err" &&
    fail "a file was written into a read-only folder"
  grep -q ": Permission denied$" "$work/err" ||
    fail "a read-only folder does not say why, to $to: $(cat "$work/err")"
done
chmod 0755 "$work/locked"

# --- what a kill leaves, long names, link chains -----------------------------------
# A replay file under the name of another file's is not copied in: it is
# removed with a one-line note, and the edit works on the file as it is.
python3 "$root/tests/scripts/lib/make_icon.py" "$work/many.ico" 79 8
cp "$work/many.ico" "$work/x.ico.bmpf-replay.tmp"
cp "$samples/badge.ico" "$work/x.ico"
bmpf_ok delete-page "$work/x.ico" 1 >/dev/null
[ "$(pages_of "$work/x.ico")" -eq 3 ] || fail "a foreign replay was applied: $(pages_of "$work/x.ico") pages"
[ ! -e "$work/x.ico.bmpf-replay.tmp" ] || fail "the foreign replay file was left"
[ "$(grep -c "note: .*x.ico.bmpf-replay.tmp" "$work/stderr")" -eq 1 ] ||
  fail "no one-line note on the removed replay: $(cat "$work/stderr")"
rm -f "$work/x.ico" "$work/many.ico"

# Names as long as the system takes: 254 and 255 bytes, and one in two-byte
# characters; a page is added to each, then one deleted.
name254="$(printf 'n%.0s' $(seq 1 250)).ico"
name255="$(printf 'm%.0s' $(seq 1 251)).ico"
accents="$(printf '\xc3\xa9%.0s' $(seq 1 125)).ico"
for name in "$name254" "$name255" "$accents"; do
  if bmpf_ok convert "$samples/windows24.bmp" "$work/$name" --to ico >/dev/null &&
    bmpf_ok add-page "$work/$name" "$samples/os2_core.bmp" >/dev/null &&
    bmpf_ok delete-page "$work/$name" 1 >/dev/null; then
    [ "$(pages_of "$work/$name")" -eq 1 ] || fail "a name of ${#name} characters: wrong pages"
  else
    fail "a name of ${#name} characters cannot be written"
  fi
  rm -f "$work/$name"
done
[ -z "$(leftovers "$work")" ] || fail "long names left working files: $(leftovers "$work")"
"$bmpf" convert "$samples/windows24.bmp" "$work/${name255}x" --to ico 2>"$work/err" &&
  fail "a name longer than the system takes was written"
grep -q ": File name too long$" "$work/err" || fail "a name too long does not say why: $(cat "$work/err")"

# A chain of links is followed to its end, even to a file not there yet; the
# links stay. A loop is refused in one line and nothing is made.
mkdir "$work/links"
ln -s second.png "$work/links/first.png"
ln -s third.png "$work/links/second.png"
bmpf_ok convert "$samples/windows24.bmp" "$work/links/first.png" >/dev/null
[ -L "$work/links/first.png" ] && [ -L "$work/links/second.png" ] && [ -f "$work/links/third.png" ] &&
  [ ! -L "$work/links/third.png" ] || fail "a chain of links was not followed to its end: $(ls -l "$work/links")"
ln -s loop-b.png "$work/links/loop-a.png"
ln -s loop-a.png "$work/links/loop-b.png"
"$bmpf" convert "$samples/windows24.bmp" "$work/links/loop-a.png" 2>"$work/err" && fail "a loop of links was written"
[ "$(wc -l <"$work/err")" -eq 1 ] && grep -q "loop" "$work/err" ||
  fail "no one-line refusal of a loop of links: $(cat "$work/err")"
[ -L "$work/links/loop-a.png" ] && [ -L "$work/links/loop-b.png" ] && [ "$(ls "$work/links" | wc -l)" -eq 5 ] ||
  fail "a loop of links was changed: $(ls -l "$work/links")"

# --- what waits for the disk ------------------------------------------------------
# fsync is called before a file is replaced, not for a new file; --sync
# flushes every file written and its folder. Seen through strace.
# fsyncs COMMAND...: how many fsync calls bmpf made.
fsyncs() {
  strace -f -e trace=fsync,fdatasync -o "$work/trace" "$@" >/dev/null 2>&1
  grep -c "^[0-9]* *f\(data\)\?sync(" "$work/trace"
}
if command -v strace >/dev/null && strace -o /dev/null true 2>/dev/null; then
  rm -f "$work/flushed.png" "$work/flushed.ico"
  while read -r expected args; do
    # shellcheck disable=SC2086
    got="$(fsyncs "$bmpf" $args)"
    [ "$got" = "$expected" ] || fail "bmpf $args: $got fsync calls, not $expected"
  done <<EOF2
0 convert $samples/windows24.bmp $work/flushed.png
1 convert $samples/windows24.bmp $work/flushed.png
2 convert $samples/windows24.bmp $work/flushed.ico --sync
1 add-page $work/flushed.ico $samples/os2_core.bmp
2 add-page $work/flushed.ico $samples/os2_core.bmp --sync
1 delete-page $work/flushed.ico 1
EOF2
  rm -f "$work/flushed.png" "$work/flushed.ico"
  # A batch with --sync flushes once at its end (syncfs of the folder's file
  # system), not each new file and the folder after it.
  mkdir -p "$work/flushed"
  strace -f -e trace=fsync,fdatasync,syncfs -o "$work/trace" "$bmpf" convert --sync --to png \
    --out-dir "$work/flushed" "$samples/windows24.bmp" "$samples/os2_core.bmp" "$samples/badge.ico" >/dev/null 2>&1
  [ "$(grep -c "^[0-9]* *f\(data\)\?sync(" "$work/trace")" = 0 ] && [ "$(grep -c "^[0-9]* *syncfs(" "$work/trace")" = 1 ] ||
    fail "convert --sync --out-dir of three new files: not one syncfs and no fsync: $(grep sync "$work/trace")"
  [ "$(ls "$work/flushed" | wc -l)" -eq 3 ] || fail "convert --sync --out-dir did not write three files"
  rm -rf "$work/flushed"
else
  echo "strace cannot trace here: the fsync calls are not checked"
fi

# --- standard input and output ---------------------------------------------------
"$bmpf" convert - - --to bmp-rle --bpp 8 <"$samples/windows_rle8.bmp" >"$work/piped.bmp" ||
  fail "convert - - failed"
bmpf_ok convert "$samples/windows_rle8.bmp" "$work/direct.bmp" --to bmp-rle --bpp 8 >/dev/null
cmp -s "$work/piped.bmp" "$work/direct.bmp" || fail "an RLE file through a pipe differs from one written to a file"
echo junk | "$bmpf" convert - "$work/junk.png" 2>"$work/err" && fail "junk on standard input converted"
grep -q "^bmpf: standard input: " "$work/err" || fail "the refusal does not name standard input: $(cat "$work/err")"
"$bmpf" convert "$samples/badge.ico" /dev/stdout --to bmp >/dev/null 2>&1 &&
  fail "a device was written over"
# A reader that stops early ends bmpf with a broken pipe; its scratch file is
# gone by then. The output is larger than a pipe holds.
mkdir "$work/scratch"
python3 "$root/tests/scripts/lib/make_icon.py" "$work/pipe.ico" 1 255
TMPDIR="$work/scratch" "$bmpf" convert "$work/pipe.ico" - --to bmp | head -c 10 >/dev/null
[ -z "$(ls -A "$work/scratch")" ] || fail "a broken pipe left scratch files: $(ls -AR "$work/scratch")"
# Refusals and notes about standard output name it so, not its scratch file.
for in_args in "windows24.bmp --to cur --hotspot 99,99" "logo-48.png --to os2"; do
  read -r in args <<<"$in_args"
  # shellcheck disable=SC2086
  "$bmpf" convert "$samples/$in" - $args >/dev/null 2>"$work/err"
  grep -q "^bmpf: \(note: \)\?standard output" "$work/err" && ! grep -q "bmpf-" "$work/err" ||
    fail "convert - $args does not name standard output: $(cat "$work/err")"
done

# --- links and read-only files ---------------------------------------------------
ln -s badge.ico "$work/link.ico"
bmpf_ok delete-page "$work/link.ico" 4 >/dev/null
[ -L "$work/link.ico" ] || fail "the symbolic link was replaced"
[ "$(pages_of "$icon")" -eq 3 ] || fail "the file the link names was not edited"
chmod 0444 "$icon"
before="$(sha "$icon")"
"$bmpf" add-page "$icon" "$samples/windows24.bmp" >/dev/null 2>"$work/err" && fail "a read-only file was edited"
[ "$(wc -l <"$work/err")" -eq 1 ] && grep -q "read-only" "$work/err" ||
  fail "no one-line refusal for a read-only file: $(cat "$work/err")"
[ "$(sha "$icon")" = "$before" ] || fail "a read-only file changed"
chmod 0644 "$icon"
# A page stored as PNG is extracted through the same safe write as the others.
bmpf_ok convert "$samples/windows24.bmp" "$work/page.png" >/dev/null
bmpf_ok add-page "$work/png.ico" "$work/page.png" --png >/dev/null
mkdir "$work/extracted" && bmpf_ok extract "$work/png.ico" --out-dir "$work/extracted" >/dev/null
chmod 0444 "$work"/extracted/*
before="$(sha "$work"/extracted/*)"
"$bmpf" extract "$work/png.ico" --out-dir "$work/extracted" >/dev/null 2>"$work/err" &&
  fail "a read-only file was written over by extract"
grep -q "read-only" "$work/err" || fail "no refusal for a read-only page file: $(cat "$work/err")"
[ "$(sha "$work"/extracted/*)" = "$before" ] && [ "$(stat -c %a "$work"/extracted/*)" = 444 ] ||
  fail "extract replaced a read-only file"

# --- edits at once, readers at the same time --------------------------------------
# Editors through several names of one file take turns: no page is lost and
# every page reads. edit_at_once NAME...: five edits through each name at
# once; with READERS set, readers of the first name meanwhile, which see
# whole files (a file with one name is replaced by a rename; one with hard
# links is rewritten in place, where a reader may see the rewrite part done).
edit_at_once() {
  local file="$1" pages torn=0 name
  pages=$(($(pages_of "$file") + 5 * $#))
  for name in "$@"; do
    (for k in 1 2 3 4 5; do "$bmpf" add-page "$name" "$samples/os2_core.bmp" >/dev/null || exit 1; done) &
  done
  if [ -n "${READERS:-}" ]; then
    for k in $(seq 1 30); do "$bmpf" info "$file" >/dev/null 2>&1 || torn=$((torn + 1)); done
  fi
  wait
  [ "$torn" -eq 0 ] || fail "$torn readings during the edits failed"
  [ "$(pages_of "$file")" -eq "$pages" ] || fail "edits at once through $*: $(pages_of "$file") pages of $pages"
  rm -rf "$work/pages" && mkdir "$work/pages"
  bmpf_ok extract "$file" --out-dir "$work/pages" >/dev/null
  [ "$(ls "$work/pages" | wc -l)" -eq "$pages" ] ||
    fail "not every page of the file edited through $* reads: $(ls "$work/pages" | wc -l) of $pages"
  [ -z "$(leftovers "$work")" ] || fail "edits at once left working files: $(leftovers "$work")"
}
mkdir "$work/other"
cp "$samples/badge.ico" "$work/shared.ico"
ln -s ../shared.ico "$work/other/link.ico"
READERS=1 edit_at_once "$work/shared.ico" "$work/other/link.ico" "$work/other/../shared.ico"
ln "$work/shared.ico" "$work/twin.ico"
ln "$work/shared.ico" "$work/other/twin.ico"
edit_at_once "$work/shared.ico" "$work/twin.ico" "$work/other/twin.ico"
rm -rf "$work/other" "$work/twin.ico" "$work/pages"

# --- a broken page ----------------------------------------------------------------
cp "$samples/badge.ico" "$work/broken.ico"
python3 -c 'import struct, sys
path = sys.argv[1]
data = bytearray(open(path, "rb").read())
struct.pack_into("<I", data, 6 + 16 + 12, len(data) + 100)  # page 2 past the end
open(path, "wb").write(data)' "$work/broken.ico"
out="$("$bmpf" info "$work/broken.ico" --long 2>"$work/err")"
[ $? -eq 1 ] || fail "info of a file with a broken page did not exit 1"
[ "$(grep -c '^page:' <<<"$out")" -eq 3 ] || fail "info did not describe the three good pages: $out"
[ "$(wc -l <"$work/err")" -eq 1 ] && grep -q "page 2" "$work/err" ||
  fail "info did not give one line for the broken page: $(cat "$work/err")"
bmpf_ok convert "$work/broken.ico" "$work/page3.png" --page 3 >/dev/null
bmpf_ok add-page "$work/broken.ico" "$samples/os2_core.bmp" >/dev/null
bmpf_ok delete-page "$work/broken.ico" 2 >/dev/null
bmpf_ok info "$work/broken.ico" >/dev/null
[ "$(pages_of "$work/broken.ico")" -eq 4 ] || fail "the broken page was not the one removed"

finish
