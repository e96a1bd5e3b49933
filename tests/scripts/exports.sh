#!/usr/bin/env bash
# The plug-in shows the kernel its five entry points and nothing else.
# Usage: exports.sh BIN_DIR
set -euo pipefail
lib="${1:?bin dir}/libbmpfilter.so"
command -v nm >/dev/null || { echo "nm not found"; exit 77; }
[ -f "$lib" ] || { echo "missing $lib"; exit 1; }

expected=$'DllMain\nfltDeletePage\nfltInfo\nfltLoad\nfltSave'
actual=$(nm -D --defined-only "$lib" | awk '{print $NF}' | LC_ALL=C sort)
if [ "$actual" != "$expected" ]; then
  echo "libbmpfilter.so exports:"
  echo "$actual"
  echo "expected exactly:"
  echo "$expected"
  exit 1
fi
# Every one of them is a function in the code section.
types=$(nm -D --defined-only "$lib" | awk '{print $2}' | LC_ALL=C sort -u)
[ "$types" = "T" ] || { echo "unexpected symbol kinds: $types"; exit 1; }
echo "ok: $(echo "$actual" | tr '\n' ' ')"
