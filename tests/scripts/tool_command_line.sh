#!/usr/bin/env bash
# The command line of bmpf as a script sees it: --version, each verb's help,
# options written either way, several files at once with the worst status,
# convert --out-dir and extract.
source "$(dirname "$0")/lib/common.bash"

# --version names the tool and the plug-in it would load.
out="$(bmpf_ok --version)" && grep -Eq '^bmpf [0-9]+\.[0-9]+\.[0-9]+$' <<<"$(head -1 <<<"$out")" ||
  fail "--version does not print 'bmpf X.Y.Z': $out"

# The verbs as the overview lists them.
verbs="$("$bmpf" help | sed -n '/^verbs:/,$p' | awk 'NR > 1 { print $1 }')"
[ "$(wc -w <<<"$verbs")" -ge 5 ] || fail "bmpf help lists no verbs: $verbs"
for verb in $verbs; do
  help="$(bmpf_ok help "$verb")" || continue
  [ "$(bmpf_ok "$verb" --help)" = "$help" ] || fail "bmpf $verb --help differs from bmpf help $verb"
  head -1 <<<"$help" | grep -q "^usage: bmpf $verb " || fail "bmpf help $verb: no usage line: $help"
  options="$(grep -Eo '^  --[a-z-]+' <<<"$help")"
  grep -q -- "--help" <<<"$options" || fail "bmpf help $verb lists no --help line: $help"
  # Every option the help lists is one the parser takes: as a flag it passes
  # the parser, as a valued option it asks for its value.
  for option in $options; do
    "$bmpf" "$verb" "$option" >/dev/null 2>"$work/stderr"
    ! grep -q "unknown option" "$work/stderr" || fail "bmpf $verb refuses its own option $option"
  done
  expect 2 "^bmpf $verb: unknown option --no-such-option\$" "$verb" --no-such-option
done
expect 2 "^bmpf: unknown command \"frobnicate\"\$" help frobnicate
expect 2 "^bmpf help: unexpected argument extra\$" help info extra
# help has its own usage.
for asked in help --help; do
  help="$(bmpf_ok help "$asked")" && head -1 <<<"$help" | grep -qx "usage: bmpf help \[VERB\]" ||
    fail "bmpf help $asked: $help"
done

# --opt=value is --opt value; a flag takes no value; "--" ends the options.
[ "$(bmpf_ok info --page=2 "$samples/badge.ico")" = "$(bmpf_ok info --page 2 "$samples/badge.ico")" ] ||
  fail "--page=2 and --page 2 differ"
"$bmpf" info --json=yes "$samples/badge.ico" >/dev/null 2>&1
[ $? -eq 2 ] || fail "--json=yes is not refused"
cp "$samples/windows24.bmp" "$work/--odd.bmp"
(cd "$work" && "$bmpf" info -- --odd.bmp >/dev/null) || fail "info -- --odd.bmp does not read the file"

# info over several files: the records of each in turn, one JSON array of
# every record; a missing file costs one line and status 1, the others are
# still described.
one="$(bmpf_ok info "$samples/windows24.bmp")"
two="$(bmpf_ok info "$samples/pointer.cur")"
[ "$(bmpf_ok info "$samples/windows24.bmp" "$samples/pointer.cur")" = "$one"$'\n\n'"$two" ] ||
  fail "info of two files is not the records of each, a blank line apart"
json="$(bmpf_ok info --json "$samples/windows24.bmp" "$samples/badge.ico")" &&
  json_check "$json" "[(p['file'].split('/')[-1], p['pageNumber']) for p in d] == [('windows24.bmp', 1)] + [('badge.ico', k) for k in (1, 2, 3, 4)]" "info --json of two files"
json="$("$bmpf" info --json "$samples/windows24.bmp" "$work/missing.bmp" "$samples/pointer.cur" 2>"$work/stderr")"
status=$?
[ "$status" -eq 1 ] || fail "info with a missing file exited with $status, not 1"
[ "$(wc -l <"$work/stderr")" -eq 1 ] && grep -q "missing\.bmp: no such file" "$work/stderr" ||
  fail "info with a missing file: not one line naming it: $(cat "$work/stderr")"
json_check "$json" "[p['file'].split('/')[-1] for p in d] == ['windows24.bmp', 'pointer.cur']" "info past a missing file"

# convert --out-dir: each input under its own name with the target's
# extension; the same pixels as a conversion one by one.
bmpf_ok convert --to png --out-dir "$work/png" "$samples/windows24.bmp" "$samples/os2_core.bmp" >/dev/null
bmpf_ok convert "$samples/os2_core.bmp" "$work/os2_core.png" >/dev/null
cmp -s "$work/png/os2_core.png" "$work/os2_core.png" && [ -s "$work/png/windows24.png" ] ||
  fail "convert --out-dir did not write windows24.png and os2_core.png: $(ls "$work/png")"
bmpf_ok convert --to=bmp-rle --bpp=8 --out-dir="$work/rle" "$samples/windows24.bmp" >/dev/null &&
  json="$(bmpf_ok info --json "$work/rle/windows24.bmp")" &&
  json_check "$json" "d['compressionName'] == 'Run Length' and d['bitsPerPixel'] == 8" "convert --out-dir --to bmp-rle"
# Two inputs of one name: the second is refused, the first kept.
mkdir -p "$work/other"
cp "$samples/os2_core.bmp" "$work/other/windows24.bmp"
"$bmpf" convert --to png --out-dir "$work/clash" "$samples/windows24.bmp" "$work/other/windows24.bmp" 2>"$work/stderr"
status=$?
[ "$status" -eq 1 ] && [ "$(wc -l <"$work/stderr")" -eq 1 ] &&
  grep -q "other/windows24\.bmp: its files in .*clash would be named after \"windows24\"" "$work/stderr" ||
  fail "convert --out-dir with two inputs of one name: exit $status, $(cat "$work/stderr")"
cmp -s "$work/clash/windows24.png" "$work/png/windows24.png" || fail "the first of two inputs of one name was overwritten"
"$bmpf" convert --out-dir "$work/x" "$samples/windows24.bmp" >/dev/null 2>&1
[ $? -eq 2 ] || fail "convert --out-dir without --to is not a usage error"
for args in "--png-level 10 $work/level.png" "--png-level 4 $work/level.bmp"; do
  # shellcheck disable=SC2086
  "$bmpf" convert "$samples/windows24.bmp" $args >/dev/null 2>&1
  [ $? -eq 2 ] || fail "convert $args is not a usage error"
done

# extract: every page to STEM-N-WxH.png, bitmap pages as convert writes them.
out="$(bmpf_ok extract "$samples/badge.ico" --out-dir "$work/pages")"
expected="badge-1-16x16.png badge-2-16x16.png badge-3-32x32.png badge-4-32x32.png"
[ "$(ls "$work/pages" | tr '\n' ' ')" = "$expected " ] || fail "extract wrote $(ls "$work/pages"), not $expected"
[ "$(wc -l <<<"$out")" -eq 4 ] || fail "extract does not name the 4 files it wrote: $out"
bmpf_ok convert "$samples/badge.ico" --page 3 "$work/page3.png" >/dev/null
cmp -s "$work/pages/badge-3-32x32.png" "$work/page3.png" || fail "extract of page 3 differs from convert --page 3"
(cd "$work" && "$bmpf" extract "$samples/pointer.cur" >/dev/null && [ -s pointer-1-32x32.png ]) ||
  fail "extract without --out-dir does not write into the current folder"

# Two icons of one name would write pages of the same names: the second is
# refused, as convert --out-dir refuses it, and the first's pages are kept.
mkdir -p "$work/twin"
bmpf_ok icon "$work/twin/badge.ico" "$samples/logo-48.png" --sizes 16 --quiet >/dev/null
"$bmpf" extract "$samples/badge.ico" "$work/twin/badge.ico" --out-dir "$work/twins" >/dev/null 2>"$work/stderr"
status=$?
[ "$status" -eq 1 ] && [ "$(wc -l <"$work/stderr")" -eq 1 ] &&
  grep -q "twin/badge\.ico: its files in .*twins would be named after \"badge\" as those of .*samples/badge\.ico are" "$work/stderr" ||
  fail "extract of two icons of one name: exit $status, $(cat "$work/stderr")"
cmp -s "$work/twins/badge-1-16x16.png" "$work/pages/badge-1-16x16.png" ||
  fail "extract of two icons of one name overwrote the first one's page"

# Batches work on several inputs at once (-j N, --jobs N): the files and the
# messages are those of one thread, the messages in the order of the inputs.
# The first input is the slowest (the colours of a large noisy picture with
# alpha reduced, which notes the transparency lost), so that on several
# threads the later ones end before it.
mkdir -p "$work/batch"
python3 - "$work/batch/slow.bmp" <<'PY'
import random, struct, sys
side, rnd, rows = 500, random.Random(7), bytearray()
for y in range(side):
    for x in range(side):
        rows += bytes(((x * 7 + rnd.randrange(64)) & 255, (y * 5 + rnd.randrange(64)) & 255,
                       (x + y + rnd.randrange(64)) & 255, 255 if x % 3 else 0))
info = struct.pack("<IiiHHIIiiII", 108, side, side, 1, 32, 3, len(rows), 2835, 2835, 0, 0)
info += struct.pack("<IIIII", 0xFF0000, 0xFF00, 0xFF, 0xFF000000, 0x73524742) + bytes(48)
offset = 14 + len(info)
header = b"BM" + struct.pack("<IHHI", offset + len(rows), 0, 0, offset)
open(sys.argv[1], "wb").write(header + info + rows)
PY
inputs=("$work/batch/slow.bmp" "$work/batch/missing.bmp" "$samples/badge.ico" "$samples/windows24.bmp" "$samples/pointer.cur")
for jobs in 1 4; do
  "$bmpf" convert --to bmp-rle --bpp 8 --out-dir "$work/batch/convert$jobs" -j "$jobs" "${inputs[@]}" \
    >/dev/null 2>"$work/batch/convert$jobs.err"
  [ $? -eq 1 ] || fail "convert -j $jobs with a missing input did not exit 1"
  "$bmpf" extract --jobs "$jobs" --out-dir "$work/batch/extract$jobs" "$samples/badge.ico" \
    "$work/batch/missing.bmp" "$samples/pointer.cur" >"$work/batch/extract$jobs.out" 2>"$work/batch/extract$jobs.err"
  [ $? -eq 1 ] || fail "extract --jobs $jobs with a missing input did not exit 1"
done
grep -n . "$work/batch/convert1.err" | grep -E "^1:.*slow\.bmp keeps no|^2:.*missing\.bmp|^3:.*badge\.bmp|^4:.*badge\.ico has|^5:.*pointer\.bmp" | wc -l |
  grep -qx 5 || fail "convert -j 1: messages not in the order of the inputs: $(cat "$work/batch/convert1.err")"
[ "$(sed 's/convert4/convert1/' "$work/batch/convert4.err")" = "$(cat "$work/batch/convert1.err")" ] ||
  fail "convert -j 4 messages differ from -j 1: $(cat "$work/batch/convert4.err")"
[ "$(sed 's/extract4/extract1/' "$work/batch/extract4.out")" = "$(cat "$work/batch/extract1.out")" ] &&
  cmp -s "$work/batch/extract1.err" "$work/batch/extract4.err" ||
  fail "extract --jobs 4 printed other lines than --jobs 1: $(cat "$work/batch/extract4.out" "$work/batch/extract4.err")"
for verb in convert extract; do
  [ "$(ls "$work/batch/${verb}1")" = "$(ls "$work/batch/${verb}4")" ] || fail "$verb -j 4 wrote other files than -j 1"
  for file in "$work/batch/${verb}1"/*; do
    cmp -s "$file" "$work/batch/${verb}4/${file##*/}" || fail "$verb -j 4 wrote another ${file##*/} than -j 1"
  done
done
"$bmpf" convert --to png --out-dir "$work/batch/none" -j 0 "$samples/windows24.bmp" >/dev/null 2>&1
[ $? -eq 2 ] || fail "convert -j 0 is not a usage error"

# A page that holds a PNG is extracted byte for byte.
python3 - "$samples/pointer.cur" "$work/page3.png" "$work/mixed.ico" <<'PY'
import struct, sys
cur = open(sys.argv[1], "rb").read()
png = open(sys.argv[2], "rb").read()
bitmap = cur[22:]
entries = struct.pack("<BBBBHHII", 32, 32, 16, 0, 1, 4, len(bitmap), 38)
entries += struct.pack("<BBBBHHII", 32, 32, 0, 0, 1, 32, len(png), 38 + len(bitmap))
open(sys.argv[3], "wb").write(struct.pack("<HHH", 0, 1, 2) + entries + bitmap + png)
PY
bmpf_ok extract "$work/mixed.ico" --out-dir "$work/mixed" >/dev/null
cmp -s "$work/mixed/mixed-2-32x32.png" "$work/page3.png" || fail "extract of a PNG page is not its bytes"
[ -s "$work/mixed/mixed-1-32x32.png" ] || fail "extract of mixed.ico did not write its bitmap page"

# The manual page comes from the same table: every verb has its section and
# groff reads it without a warning.
man="$(bmpf_ok --manpage)"
for verb in $verbs; do
  grep -qx "\.SS $verb" <<<"${man//\\-/-}" || fail "the manual page has no section for $verb"
done
if command -v groff >/dev/null; then
  warnings="$(groff -man -Tutf8 -ww -z <<<"$man" 2>&1)"
  [ -z "$warnings" ] || fail "groff warns about the manual page: $warnings"
fi

finish
