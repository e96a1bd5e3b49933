#!/usr/bin/env bash
# "-" as a file: standard input wherever a verb reads a file, and standard
# output for the file an editing verb edits or a verb makes whole. Each verb gives through
# "-" what it gives for the file itself; refusals name standard input; a
# failed edit writes nothing; standard input is read once; nothing is left in
# the scratch folder.
source "$(dirname "$0")/lib/common.bash"

mkdir -p "$work/scratch" "$work/run"
export TMPDIR="$work/scratch"
cd "$work/run" || exit 1
cp "$samples/badge.ico" badge.ico
cp "$samples/windows24.bmp" picture.bmp

# Reading verbs: the output through "-" is that of the file, with the file's
# name as "-".
while IFS='|' read -r file verb; do
  # shellcheck disable=SC2086
  named="$(bmpf_ok $verb "$file")" || continue
  # shellcheck disable=SC2086
  piped="$("$bmpf" $verb - <"$file" 2>"$work/stderr")" || fail "bmpf $verb - < $file: $(cat "$work/stderr")"
  [ "$piped" = "${named//$file/-}" ] || fail "bmpf $verb - < $file differs from bmpf $verb $file: $piped"
done <<'CASES'
badge.ico|info
badge.ico|info --brief
badge.ico|info --json --page 3
picture.bmp|info --json
CASES

# extract - names the pages after "stdin", with the bytes of the file's pages.
bmpf_ok extract badge.ico --out-dir named >/dev/null
"$bmpf" extract - --out-dir piped <badge.ico >"$work/stdout" 2>"$work/stderr" ||
  fail "extract -: $(cat "$work/stderr")"
for page in 1-16x16 2-16x16 3-32x32 4-32x32; do
  cmp -s "named/badge-$page.png" "piped/stdin-$page.png" || fail "extract - of page $page differs"
done

# Editing verbs on "-": standard output holds the edited file and nothing else,
# the same bytes as the edit of a copy; no file named "-" appears.
while IFS='|' read -r args; do
  cp badge.ico copy.ico
  # shellcheck disable=SC2086
  bmpf_ok ${args/ICON/copy.ico} >/dev/null || continue
  # shellcheck disable=SC2086
  "$bmpf" ${args/ICON/-} <badge.ico >piped.ico 2>"$work/stderr" || fail "bmpf ${args/ICON/-}: $(cat "$work/stderr")"
  cmp -s copy.ico piped.ico || fail "bmpf ${args/ICON/-} < badge.ico is not the edit of the file"
done <<'CASES'
add-page ICON picture.bmp
add-page ICON picture.bmp --at 2 --bpp 8
add-page ICON badge.ico --page 1 --replace 4
delete-page ICON 2
CASES
[ ! -e ./- ] || fail "an edit of - made a file named -"
# An icon made from nothing: empty standard input is a new icon.
"$bmpf" add-page - picture.bmp </dev/null >made.ico 2>"$work/stderr" &&
  json_check "$(bmpf_ok info --json made.ico)" "len(d) == 1 and d[0]['width'] == 40" "add-page to an empty standard input" ||
  fail "add-page - < /dev/null: $(cat "$work/stderr")"

# Pictures read from "-": the page added, the source of a whole icon, the
# contact sheet, the raw palette.
cp badge.ico named.ico && cp badge.ico piped.ico
bmpf_ok add-page named.ico picture.bmp >/dev/null
bmpf_ok add-page piped.ico - <picture.bmp >/dev/null
cmp -s named.ico piped.ico || fail "add-page ICON - differs from add-page ICON IMAGE"
bmpf_ok icon named-sizes.ico badge.ico:4 --sizes 16,32 --quiet >/dev/null
bmpf_ok icon piped-sizes.ico -:4 --sizes 16,32 --quiet <badge.ico >/dev/null
cmp -s named-sizes.ico piped-sizes.ico || fail "icon OUT -:4 differs from icon OUT badge.ico:4"
bmpf_ok sheet badge.ico named-sheet.png >/dev/null
bmpf_ok sheet - piped-sheet.png <badge.ico >/dev/null
cmp -s named-sheet.png piped-sheet.png || fail "sheet - differs from sheet ICONFILE"
# Files made whole go to standard output as they are: a whole icon (whose
# kind --to names) and a contact sheet.
"$bmpf" icon - badge.ico:4 --to ico --sizes 16,32 >out-sizes.ico 2>"$work/stderr" &&
  cmp -s named-sizes.ico out-sizes.ico || fail "icon - differs from icon OUT: $(cat "$work/stderr")"
"$bmpf" sheet badge.ico - >out-sheet.png 2>"$work/stderr" &&
  cmp -s named-sheet.png out-sheet.png || fail "sheet ICONFILE - differs from sheet ICONFILE OUT: $(cat "$work/stderr")"
head -c 182 "$samples/windows_rle8.bmp" | tail -c 128 >rings.pal
raw=(--raw --width 48 --height 32 --bpp 8 --compression rle8 --offset 182 "$samples/windows_rle8.bmp")
bmpf_ok convert "${raw[@]}" named-raw.png --palette rings.pal >/dev/null
bmpf_ok convert "${raw[@]}" piped-raw.png --palette - <rings.pal >/dev/null
cmp -s named-raw.png piped-raw.png || fail "convert --raw --palette - differs from --palette FILE"

# Refusals name standard input; a failed edit writes nothing to standard output.
"$bmpf" delete-page - 9 <badge.ico >failed.ico 2>"$work/stderr"
status=$?
[ "$status" -eq 1 ] && [ ! -s failed.ico ] &&
  [ "$(cat "$work/stderr")" = "bmpf: standard input: there is no page 9; the file has 4 pages" ] ||
  fail "delete-page - 9: exit $status, $(wc -c <failed.ico) bytes out, $(cat "$work/stderr")"
expect 1 "^bmpf: standard input: not a supported BMP, OS/2 bitmap, icon or cursor file$" info - <rings.pal
expect 1 "^bmpf: standard input: not an icon or cursor file, so no page can be added to it$" add-page - badge.ico <picture.bmp
# Standard input is read once.
expect 2 "^bmpf info: - stands for standard input, which can be read once only$" info - badge.ico -
expect 2 "^bmpf add-page: - stands for standard input" add-page - - <badge.ico
expect 2 "^bmpf convert: - stands for standard input" convert "${raw[@]:0:9}" - out.png --palette -

[ -z "$(ls -A "$work/scratch")" ] || fail "scratch files were left: $(ls -A "$work/scratch")"
finish
