#!/usr/bin/env bash
# What bmpf says when it cannot do what it is asked: usage mistakes exit 2 with
# their reason and a line pointing to the verb's help; refused files and
# operations exit 1 with one line that names the file and says what is wrong.
# Nothing is written by a refused command.
source "$(dirname "$0")/lib/common.bash"

cp "$samples/pointer.cur" "$work/single.cur"
cp "$samples/badge.ico" "$work/badge.ico"
: >"$work/empty.bmp"
printf 'just some text, not a picture\n' >"$work/notes.bmp"
head -c 6000 /dev/zero >"$work/zeros.raw"

# Usage mistakes.
expect 2 "too few arguments" info
expect 2 "unknown option --colour" info "$samples/badge.ico" --colour
expect 2 "the page must be a whole number" info "$samples/badge.ico" --page two
expect 2 "the page must lie between 1" info "$samples/badge.ico" --page 0
# Numbers beyond what the tool takes, even beyond 64 bits, are too large, with the limit.
expect 2 "the page is too large: 99999999999999999999 is more than 65535" info "$samples/badge.ico" --page 99999999999999999999
expect 2 "the page is too large: 65536 is more than 65535" delete-page "$work/badge.ico" 65536
expect 2 "the page must lie between 1 and 65535, not -99999999999999999999" info "$samples/badge.ico" --page -99999999999999999999
expect 2 "--max-memory is too large: 99999999999G is more than 9223372036854775807" info "$samples/badge.ico" --max-memory 99999999999G
expect 2 "--max-pixels is too large: 9223372036854775808 is more than 9223372036854775807" info "$samples/badge.ico" --max-pixels 9223372036854775808
BMPF_MAX_MEMORY=8589934592G expect 2 "BMPF_MAX_MEMORY is too large" info "$samples/badge.ico"
expect 2 "--width is too large: 4294967296 is more than 1073741824" convert --raw --width 4294967296 --height 1 --bpp 8 "$work/zeros.raw" "$work/x.png"
expect 2 "--bpp must be 1, 4, 8, 16, 24 or 32" convert "$samples/windows24.bmp" "$work/x.bmp" --bpp 3
expect 2 "cannot tell the target format" convert "$samples/windows24.bmp" "$work/x.gif"
expect 2 "unknown target" convert "$samples/windows24.bmp" "$work/x.bmp" --to tiff
expect 2 "--bpp does not apply to PNG" convert "$samples/windows24.bmp" "$work/x.png" --bpp 8
expect 2 "--width needs --raw" convert "$samples/windows24.bmp" "$work/x.png" --width 3
expect 2 "--raw needs --height" convert --raw --width 3 --bpp 8 "$work/zeros.raw" "$work/x.png"
expect 2 "--masks takes three masks" convert --raw --width 3 --height 3 --bpp 16 --masks 1,2 "$work/zeros.raw" "$work/x.png"
# Storage choices that contradict the target or each other.
expect 2 "--masks takes 565 for output" convert "$samples/windows24.bmp" "$work/x.bmp" --masks 1,2,3
expect 2 "--masks 565 applies to bmp output only" convert "$samples/windows24.bmp" "$work/x.png" --masks 565
expect 2 "--masks 565 writes 16 bits per pixel" convert "$samples/windows24.bmp" "$work/x.bmp" --masks 565 --bpp 24
expect 2 "--png-pages must be none, large or all" convert "$samples/windows24.bmp" "$work/x.ico" --png-pages some
expect 2 "--png-pages applies to icon and cursor pages only" convert "$samples/windows24.bmp" "$work/x.bmp" --png-pages all
expect 2 "give --png or --png-pages" add-page "$work/x.ico" "$samples/windows24.bmp" --png --png-pages all
expect 2 "a PNG page is stored as 32-bit RGBA" add-page "$work/x.ico" "$samples/windows24.bmp" --png-pages all --bpp 8
expect 2 "--at or --replace, not both" add-page "$work/badge.ico" "$samples/windows24.bmp" --at 1 --replace 2
expect 2 "the page must lie between 1" delete-page "$work/badge.ico" 0
expect 2 "unknown command" frobnicate
# A near miss names what was meant; a far one names nothing.
expect 2 '^bmpf: unknown command "conver"; did you mean convert\?$' conver
expect 2 "^bmpf convert: unknown option --tp; did you mean --to\\?$" convert --tp bmp a b
expect 2 "^bmpf icon: unknown option --size; did you mean --sizes\\?$" icon --size 16 a b
expect 2 "^bmpf icon: unknown option --hot-spot; did you mean --hotspot\\?$" icon --hot-spot 1,1 a b
expect 2 "^bmpf info: unknown option --frobnicate$" info --frobnicate x
expect 2 'sizes such as 16,32,48,256 or a set: windows \(16, .*256\); favicon \(16, 32, 48\); cursor \(32, 48, 64, 96, 128\); not "fav"; did you mean favicon\?$' \
  icon "$work/x.ico" "$samples/logo-48.png" --sizes fav

# Files the filter refuses, or that are not there.
expect 1 "x\.bmp: no such file" info "$work/x.bmp"
ln -s "$work/loop-b" "$work/loop-a" && ln -s "$work/loop-a" "$work/loop-b"
expect 1 "loop-a: cannot open the file for reading: Too many levels of symbolic links$" info "$work/loop-a"
expect 1 "empty\.bmp: the file ends too early or cannot be read$" info "$work/empty.bmp"
expect 1 "notes\.bmp: not a supported BMP, OS/2 bitmap, icon or cursor file$" info "$work/notes.bmp"
expect 1 "badge\.ico: there is no page 9; the file has 4 pages" info "$work/badge.ico" --page 9
expect 1 "notes\.bmp: not a supported BMP, OS/2 bitmap, icon or cursor file$" convert "$work/notes.bmp" "$work/x.png"

# A depth the target cannot hold is refused in one way for every target, with
# the depths it takes; none writes another kind of file instead.
while IFS='|' read -r to depth message; do
  expect 2 "^bmpf convert: $message\$" convert "$samples/windows24.bmp" "$work/x.bmp" --to "$to" --bpp "$depth"
done <<'CASES'
bmp-rle|24|a run-length encoded Windows bitmap cannot hold 24 bits per pixel; it takes 4 or 8
bmp-rle|1|a run-length encoded Windows bitmap cannot hold 1 bit per pixel; it takes 4 or 8
os2|16|an OS/2 1\.x bitmap cannot hold 16 bits per pixel; it takes 1, 4, 8 or 24
os2v2|32|an OS/2 2\.x bitmap cannot hold 32 bits per pixel; it takes 1, 4, 8 or 24
ico|16|an icon cannot hold 16 bits per pixel; it takes 1, 4, 8, 24 or 32
cur|16|a cursor cannot hold 16 bits per pixel; it takes 1, 4, 8, 24 or 32
CASES
expect 2 "^bmpf add-page: an icon cannot hold 16 bits per pixel" add-page "$work/x.ico" "$samples/windows24.bmp" --bpp 16
check "a raw picture 300 pixels wide for the next check" "$bmpf" convert --raw --width 300 --height 20 --bpp 8 "$work/zeros.raw" "$work/wide.png"
expect 1 "x\.cur: the image is 300 x 20 pixels; a cursor holds at most 256 x 256" convert "$work/wide.png" "$work/x.cur"
head -c 8192 /dev/zero >"$work/row.raw"
expect 1 "x\.bmp: the image is 65536 x 1 pixels; an OS/2 1\.x bitmap holds at most 65535 x 65535" \
  convert --raw --width 65536 --height 1 --bpp 1 "$work/row.raw" "$work/x.bmp" --to os2
[ ! -e "$work/x.bmp" ] && [ ! -e "$work/x.ico" ] && [ ! -e "$work/x.cur" ] || fail "a refused save left a file behind"

# Page edits that cannot be made leave the file as it was.
expect 1 "single\.cur: page 1 is the only page" delete-page "$work/single.cur" 1
expect 1 "badge\.ico: there is no page 5; the file has 4 pages" delete-page "$work/badge.ico" 5
expect 1 "badge\.ico: there is no page 5; the file has 4 pages" add-page "$work/badge.ico" "$samples/windows24.bmp" --replace 5
expect 1 "badge\.ico: there is no place 7 for a new page; the file has 4 pages, so one goes at 1 to 5" add-page "$work/badge.ico" "$samples/windows24.bmp" --at 7
cmp -s "$work/single.cur" "$samples/pointer.cur" || fail "a refused delete-page changed single.cur"
cmp -s "$work/badge.ico" "$samples/badge.ico" || fail "a refused page edit changed badge.ico"
# Icon directories no reader takes are refused alike by every verb that reads
# them: an entry whose image runs past the end of the file (2 GiB claimed),
# and a directory of 65535 entries in a file that holds one.
patch_bytes() { printf "$3" | dd of="$1" bs=1 seek="$2" conv=notrunc status=none; }
cp "$samples/pointer.cur" "$work/huge.cur"
patch_bytes "$work/huge.cur" 14 '\x00\x00\x00\x80'
cp "$samples/pointer.cur" "$work/many.cur"
patch_bytes "$work/many.cur" 4 '\xff\xff'
for hostile in huge many; do
  file="$work/$hostile.cur"
  cp "$file" "$work/before.cur"
  mkdir -p "$work/pages"
  for verb in "info $file" "convert $file $work/x.png" "extract --out-dir $work/pages $file"; do
    # shellcheck disable=SC2086 # the verb and its arguments, split on purpose
    "$bmpf" $verb >/dev/null 2>"$work/stderr"
    status=$?
    [ "$status" -eq 1 ] || fail "bmpf $verb: exit $status on $hostile.cur, not 1"
    grep -q "$hostile\.cur.*: the file ends too early" "$work/stderr" ||
      fail "bmpf $verb: \"$(cat "$work/stderr")\" does not say that $hostile.cur ends too early"
  done
  cmp -s "$file" "$work/before.cur" || fail "a refused verb changed $hostile.cur"
  [ -z "$(ls -A "$work/pages")" ] && [ ! -e "$work/x.png" ] || fail "a refused verb wrote a file from $hostile.cur"
done
# The page edits read the directory first; replacing the broken page of
# huge.cur mends the file.
expect 1 "many\.cur: the file ends too early" delete-page "$work/many.cur" 1
expect 1 "many\.cur: the file ends too early" add-page "$work/many.cur" "$samples/os2_core.bmp"
cmp -s "$work/many.cur" "$work/before.cur" || fail "a refused page edit changed many.cur"

cp "$samples/windows24.bmp" "$work/picture.bmp"
expect 1 "picture\.bmp: not an icon or cursor file" delete-page "$work/picture.bmp" 1
expect 1 "picture\.bmp: not an icon or cursor file" add-page "$work/picture.bmp" "$samples/os2_core.bmp"
cmp -s "$work/picture.bmp" "$samples/windows24.bmp" || fail "a refused page edit changed picture.bmp"

finish
