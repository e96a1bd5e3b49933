#!/usr/bin/env bash
# The zsh completion that bmpf writes from its option tables, loaded by zsh's
# completion system in an interactive zsh on a pseudo-terminal and asked with
# a Tab as a user asks it: verbs, a verb's options, option values from their
# words or folders, and files.
source "$(dirname "$0")/lib/common.bash"
command -v zsh >/dev/null || skip "zsh is not installed"

mkdir -p "$work/fpath" "$work/files/pages" "$work/files/--odd"
"$bmpf" --zsh-completion >"$work/fpath/_bmpf" || fail "bmpf --zsh-completion failed"
zsh -n "$work/fpath/_bmpf" || fail "the zsh completion does not parse"
: >"$work/files/picture.bmp"
: >"$work/files/pointer.cur"

# Each case: the words typed after "bmpf ", then the number of matches that a
# Tab finds and the text they all begin with (lib/zsh_complete.zsh).
cases=(
  "con|1 convert"
  "help del|2 delete-"
  "help delete-p|1 delete-page"
  "info --j|1 --json"
  "info --max-m|1 --max-memory"
  "delete-page --keep|1 --keep-layout"
  "convert --to bmp|2 bmp"
  "convert --to os2v|1 os2v2"
  "add-page --png-pages l|1 large"
  "convert --compression rle|2 rle"
  "convert --out-dir p|1 pages"
  "info p|3 p"
  "info pi|1 picture.bmp"
)
hits="$work/hits"
for k in "${!cases[@]}"; do printf '%s\n' "${cases[$k]%%|*}"; done >"$work/lines"
zsh -f "$root/tests/scripts/lib/zsh_complete.zsh" "$work/fpath" "$work/files" "$hits" <"$work/lines"
grep -q "^== end" "$hits" 2>/dev/null || fail "zsh did not complete the lines: $(cat "$hits" 2>/dev/null)"

for k in "${!cases[@]}"; do
  expected="${cases[$k]#*|}"
  got="$(awk -v k="$k" '$1 == "==" && $2 == k { on = 1; next } on && $2 == "done" { $1 = $2 = ""; print substr($0, 3); exit }' "$hits")"
  [ "$got" = "$expected" ] || fail "zsh: bmpf ${cases[$k]%%|*}<TAB>: \"$got\", not \"$expected\""
done

finish
