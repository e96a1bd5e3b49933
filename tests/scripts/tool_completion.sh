#!/usr/bin/env bash
# The bash completion that bmpf writes from its option tables, sourced into
# bash and asked as the shell asks it: verbs, each verb's options with the
# common ones, option values from their words, folders or files, and files
# for the other words.
source "$(dirname "$0")/lib/common.bash"

"$bmpf" --bash-completion >"$work/bmpf.bash" || fail "bmpf --bash-completion failed"
bash -n "$work/bmpf.bash" || fail "the bash completion does not parse"

# completions WORD...: what _bmpf offers for the last word of "bmpf WORD...",
# one a line, sorted, run in $work/files.
completions() {
  (cd "$work/files" && bash -c 'source "$1"; shift
    COMP_WORDS=(bmpf "$@"); COMP_CWORD=$#
    _bmpf; printf "%s\n" "${COMPREPLY[@]}"' _ "$work/bmpf.bash" "$@") | sed '/^$/d' | sort | tr '\n' ' '
}
mkdir -p "$work/files/pages" "$work/files/--odd"
: >"$work/files/picture.bmp"
: >"$work/files/pointer.cur"
: >"$work/files/--json.bmp"

while IFS='|' read -r words expected; do
  # Words that end in a space complete an empty word.
  read -ra list <<<"$words"
  [[ "$words" == *" " ]] && list+=("")
  got="$(completions "${list[@]}")"
  [ "$got" = "$expected" ] || fail "bmpf $words<TAB>: \"$got\", not \"$expected\""
done <<'CASES'
con|convert 
help de|delete-frame delete-page 
info --j|--json 
info --max-m|--max-memory 
delete-page --k|--keep-layout 
convert --to bmp|bmp bmp-rle 
icon --to |ani cur ico 
add-page --png-pages l|large 
convert --compression rle|rle4 rle8 
add-page --at e|end 
convert --out-dir p|pages 
extract --out-dir -|--odd 
info p|pages picture.bmp pointer.cur 
info --page |
info -- --j|--json.bmp 
CASES
# The trailing spaces above end each expected list as completions() does.

# Every option that a verb's help lists is offered after "--", and nothing else.
for verb in $("$bmpf" help | sed -n '/^verbs:/,$p' | awk 'NR > 1 { print $1 }'); do
  listed="$("$bmpf" help "$verb" | grep -Eo '^  --[a-z0-9-]+' | sort | tr -d ' ' | tr '\n' ' ')"
  offered="$(completions "$verb" --)"
  [ "$offered" = "$listed" ] || fail "bmpf $verb --<TAB> offers \"$offered\", the help lists \"$listed\""
done

finish
