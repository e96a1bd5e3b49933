#!/usr/bin/env bash
# The scripts' shared library: a failure recorded where bmpf runs in a command
# substitution, a pipeline or a subshell fails the script as one recorded in
# the script's own shell does; a script with no failure passes.
source "$(dirname "$0")/lib/common.bash"

library="$root/tests/scripts/lib/common.bash"
# run_script BODY: runs BODY as a script on the library; its exit status.
run_script() {
  bash -c "source '$library' '$bin_dir'; $1
finish" >"$work/out" 2>"$work/err"
}

for body in \
  'json="$(bmpf_ok info --json "$work/none.bmp")" && echo "$json"' \
  'text="$(bmpf_ok info "$work/none.bmp")" || true' \
  'bmpf_ok info "$work/none.bmp" | cat' \
  '(fail "in a subshell")' \
  'fail "in the script"'; do
  run_script "$body"
  status=$?
  [ "$status" -eq 1 ] || fail "exit $status, not 1, for a script that fails in: $body ($(cat "$work/err"))"
done

run_script 'version="$(bmpf_ok --version)" && check "a version" test -n "$version"'
status=$?
[ "$status" -eq 0 ] && grep -qx "all checks passed" "$work/out" ||
  fail "exit $status for a script with no failure: $(cat "$work/out" "$work/err")"
finish
