#!/usr/bin/env bash
# The committed samples are exactly what scripts/make_samples.py writes, so a
# change to the generator cannot leave stale files behind.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
command -v python3 >/dev/null || { echo "skipped: python3 is not installed"; exit 77; }
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
python3 "$root/scripts/make_samples.py" "$out"
status=0
for f in "$out"/*; do
  name="$(basename "$f")"
  cmp -s "$f" "$root/samples/$name" || { echo "samples/$name differs from the generator's output"; status=1; }
done
for f in "$root"/samples/*; do
  [ -e "$out/$(basename "$f")" ] || { echo "samples/$(basename "$f") is not written by the generator"; status=1; }
done
exit $status
