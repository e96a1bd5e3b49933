#!/usr/bin/env bash
# Runs the README's examples as written: every ```sh block made only of bmpf
# commands (and comments), line by line in a folder that holds a copy of
# samples/, with the built bmpf first on PATH. Each command must succeed.
source "$(dirname "$0")/lib/common.bash"

python3 - "$root/README.md" >"$work/examples" <<'PY'
import re, sys
for block in re.findall(r"```sh\n(.*?)```", open(sys.argv[1]).read(), re.S):
    lines = [l for l in block.splitlines() if l.strip() and not l.lstrip().startswith("#")]
    if lines and all(l.startswith("bmpf ") for l in lines):
        print("\n".join(lines))
PY
[ "$(wc -l <"$work/examples")" -ge 5 ] || fail "the README has too few bmpf examples: $(cat "$work/examples")"
cp -r "$samples" "$work/samples"
while read -r line; do
  (cd "$work" && PATH="$bin_dir:$PATH" bash -c "$line" >"$work/out" 2>&1) ||
    fail "README example failed: $line: $(cat "$work/out")"
done <"$work/examples"
# What the examples say they write.
for file in stripes.png sunset.bmp converted/windows24.png pages/badge-1-16x16.png sizes.ico more-sizes.ico \
  app-sizes.ico favicon.ico arrow-sizes.cur app-sizes.png; do
  [ -s "$work/$file" ] || fail "the README's examples did not write $file"
done
# The contact sheet the README shows is the one its examples make now.
if [ -x "$PEER_PYTHON" ] && "$PEER_PYTHON" -c 'import PIL' 2>/dev/null; then
  same_pixels "$work/app-sizes.png" "$root/docs/app-sizes-sheet.png"
fi
finish
