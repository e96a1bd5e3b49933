# zsh -f zsh_complete.zsh FPATH FOLDER HITS < LINES
# Types each line of LINES after "bmpf " into an interactive zsh on a
# pseudo-terminal that loads completions from FPATH and runs in FOLDER,
# presses Tab and clears the line. For each line, HITS gets "== N" (N from 0)
# and then "== done COUNT PREFIX": the number of matches the completion found
# and the longest text they all begin with; "== end" comes last.
zmodload zsh/zpty || exit 3
fpath_dir=$1 folder=$2 hits=$3
zpty z zsh -f -i
zpty -w z "unsetopt zle_bracketed_paste; PROMPT=; RPROMPT=; cd ${(q)folder}; fpath=(${(q)fpath_dir} \$fpath); HITS=${(q)hits}"
zpty -w z 'autoload -Uz compinit; compinit -u -D; zstyle ":completion:*" menu no'
# Tab completes and then says so, since zle does not complete while more
# input waits: the next line is typed only once the completion has run.
zpty -w z '_complete_and_mark() { _main_complete; local ret=$?; print -r -- "== done ${compstate[nmatches]} ${compstate[unambiguous]}" >>$HITS; return ret; }'
zpty -w z 'zle -C complete-and-mark complete-word _complete_and_mark; bindkey "^I" complete-and-mark'

# Reads what zsh wrote to the terminal, so that it never waits on a full one.
drain() { local out; while zpty -r -t z out; do :; done }
n=0
while IFS= read -r line; do
  zpty -w z "print -r -- '== $n' >>\$HITS"
  zpty -w -n z "bmpf $line"$'\t'
  for i in {1..200}; do
    drain
    (( $(grep -c '^== done' $hits 2>/dev/null || print 0) > n )) && break
    sleep 0.05
  done
  zpty -w -n z $'\x15'
  (( n++ ))
done
zpty -w z "print -r -- '== end' >>\$HITS"
for i in {1..200}; do
  drain
  grep -q '^== end' $hits 2>/dev/null && break
  sleep 0.05
done
zpty -d z
