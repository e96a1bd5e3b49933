# Shared by the tool and peer scripts. Source it with the folder of the built
# binaries as $1. Gives: $bmpf, $samples, $work (a temporary folder removed on
# exit), check/fail to record failures, and finish to exit with the result.
# Failures are recorded in a file, not a variable, so that one recorded in a
# subshell (a command substitution, a pipeline) counts as well.
set -uo pipefail

bin_dir="${1:?the folder of the built binaries}"
bmpf="$bin_dir/bmpf"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)"
samples="$root/samples"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failure_log="$work/failures"
: >"$failure_log"

[ -x "$bmpf" ] || { echo "FAIL: $bmpf is not built"; exit 1; }

skip() {
  echo "skipped: $*"
  exit 77
}

# Failures go to stderr, so that they show even where stdout is captured.
fail() {
  echo "FAIL: $*" >&2
  echo >>"$failure_log"
}

# JSON output is checked with python3's own json module.
command -v python3 >/dev/null || skip "python3 is not installed"

# check DESCRIPTION COMMAND...: the command must succeed.
check() {
  local what="$1"
  shift
  "$@" || fail "$what"
}

finish() {
  local failures
  failures="$(wc -l <"$failure_log")"
  [ "$failures" -eq 0 ] && { echo "all checks passed"; exit 0; }
  echo "$failures check(s) failed"
  exit 1
}

# expect STATUS PATTERN ARGS...: bmpf exits with STATUS and stderr matches PATTERN
# (an extended regular expression); a refusal is a single line, a usage mistake
# its line and one that points to the verb's help (the list of verbs for an
# unknown one), not the usage itself.
expect() {
  local status="$1" pattern="$2"
  shift 2
  "$bmpf" "$@" >"$work/stdout" 2>"$work/stderr"
  local got=$?
  local message
  message="$(cat "$work/stderr")"
  [ "$got" -eq "$status" ] || { fail "bmpf $*: exit $got, not $status ($message)"; return; }
  grep -Eq -e "$pattern" <<<"$message" || fail "bmpf $*: \"$message\" does not match /$pattern/"
  if [ "$status" -eq 1 ]; then
    [ "$(wc -l <"$work/stderr")" -eq 1 ] || fail "bmpf $*: the message is not one line: $message"
  else
    local pointer="see 'bmpf help $1' for its usage and options"
    grep -q "unknown command" <<<"$message" && pointer="see 'bmpf help' for the list of verbs"
    [ "$(wc -l <"$work/stderr")" -eq 2 ] && [ "$(tail -1 "$work/stderr")" = "$pointer" ] ||
      fail "bmpf $*: not one line and \"$pointer\": $message"
  fi
}

# bmpf_ok ARGS...: runs bmpf, which must succeed; its stdout is printed. A
# failure counts even where it runs in a command substitution.
bmpf_ok() {
  local out status
  out="$("$bmpf" "$@" 2>"$work/stderr")"
  status=$?
  if [ "$status" -ne 0 ]; then
    fail "bmpf $* exited with $status: $(cat "$work/stderr")"
    return 1
  fi
  printf '%s\n' "$out"
}

# json_check JSON PYTHON-EXPRESSION DESCRIPTION: the expression over `d` (the
# parsed JSON) must be true.
json_check() {
  python3 -c 'import json, sys
d = json.loads(sys.argv[1])
sys.exit(0 if eval(sys.argv[2]) else 1)' "$1" "$2" || fail "$3: $2 is false for $1"
}

# Pillow from Debian's python3-pil, the peer decoder used for pixel comparisons.
PEER_PYTHON=/usr/bin/python3
require_pillow() {
  [ -x "$PEER_PYTHON" ] && "$PEER_PYTHON" -c 'import PIL' 2>/dev/null ||
    skip "Pillow (Debian's python3-pil for /usr/bin/python3) is not installed"
}

# ImageMagick's convert as $magick: the real one, not a wrapper earlier on PATH.
require_imagemagick() {
  magick=/usr/bin/convert
  [ -x "$magick" ] && "$magick" -version 2>/dev/null | grep -q ImageMagick ||
    skip "ImageMagick's convert is not installed"
}

# gdk-pixbuf's Python bindings, for the peer reads of GTK programs.
require_pixbuf() {
  "$PEER_PYTHON" -c 'import gi; gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf' 2>/dev/null ||
    skip "gdk-pixbuf for /usr/bin/python3 (python3-gi, gir1.2-gdkpixbuf-2.0) is not installed"
}

# same_pixels A B [OPTIONS]: both files decode (by Pillow) to the same RGBA
# pixels; fully transparent pixels match whatever their colour. The options
# are those of lib/same_pixels.py (--frame-a, --frame-b, --tolerance, ...).
same_pixels() {
  "$PEER_PYTHON" "$root/tests/scripts/lib/same_pixels.py" "$@" || fail "pixels differ: $*"
}
