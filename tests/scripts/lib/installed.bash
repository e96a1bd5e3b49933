# check_installed PREFIX WORK [CXX]: checks a package installed into PREFIX as
# a newcomer would use it, working in the folder WORK:
# - the installed bmpf finds the installed plug-in with no environment
#   variable, and BMPF_FILTER or --filter name another one;
# - the host program of the README builds against the installed package with
#   its CMakeLists.txt and its pkg-config commands, as written (compiler CXX,
#   default c++), and runs with no library path set;
# - the manual page is installed.
# Prints "FAIL: ..." for each fault and returns the number of faults. Safe to
# call under `set -e`.
check_installed() {
  local prefix="$1" work="$2" cxx="${3:-c++}" faults=0
  local readme samples
  readme="$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)/README.md"
  samples="$(dirname "$readme")/samples"
  fault() {
    echo "FAIL: $*" >&2
    faults=$((faults + 1))
  }
  # No variable of the build or the session leads the tool to its plug-in.
  clean() { env -i PATH=/usr/bin:/bin HOME="$work" "$@"; }
  local bmpf="$prefix/bin/bmpf"

  local version
  version="$(clean "$bmpf" --version)" || fault "installed bmpf --version failed"
  grep -q "^plug-in: $prefix/lib.*/bmpfilter/libbmpfilter.so$" <<<"$version" ||
    fault "installed bmpf does not name the installed plug-in: $version"
  clean "$bmpf" info "$samples/badge.ico" --page 2 >/dev/null ||
    fault "installed bmpf cannot read a sample"
  local status message
  message="$(clean BMPF_FILTER="$work/elsewhere.so" "$bmpf" info "$samples/badge.ico" 2>&1)" &&
    status=0 || status=$?
  [ "$status" -eq 1 ] && grep -q "elsewhere\.so" <<<"$message" ||
    fault "BMPF_FILTER does not name the plug-in to load: exit $status, $message"
  message="$(clean "$bmpf" info --filter "$work/other.so" "$samples/badge.ico" 2>&1)" || true
  grep -q "other\.so" <<<"$message" || fault "--filter does not name the plug-in to load: $message"
  [ -s "$prefix/share/man/man1/bmpf.1" ] || fault "the manual page is not installed"
  cmp -s "$prefix/share/bash-completion/completions/bmpf" <(clean "$bmpf" --bash-completion) ||
    fault "the bash completion is not installed as bmpf writes it"
  cmp -s "$prefix/share/zsh/site-functions/_bmpf" <(clean "$bmpf" --zsh-completion) ||
    fault "the zsh completion is not installed as bmpf writes it"

  # The host program, its CMakeLists.txt and its pkg-config commands, as the
  # README gives them.
  mkdir -p "$work/host" "$work/pc"
  readme_block "$readme" '```cpp' >"$work/host/bmp2rle.cpp" &&
    readme_block "$readme" '```cmake' >"$work/host/CMakeLists.txt" &&
    readme_block "$readme" 'Or with pkg-config' '```sh' >"$work/pc/build.sh" ||
    fault "the README has no host program, CMakeLists.txt or pkg-config commands"
  if clean CXX="$(command -v "$cxx")" cmake -S "$work/host" -B "$work/host/build" \
    -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_BUILD_TYPE=Release >"$work/host.log" 2>&1 &&
    cmake --build "$work/host/build" >>"$work/host.log" 2>&1; then
    clean "$work/host/build/bmp2rle" "$samples/windows24.bmp" "$work/rle8.bmp" >/dev/null ||
      fault "the host program built with CMake does not run"
    clean "$bmpf" info --json "$work/rle8.bmp" | grep -q '"compressionName": "Run Length"' ||
      fault "the host program did not write an RLE bitmap"
  else
    fault "the host program does not build with the CMake package: $(tail -20 "$work/host.log")"
  fi
  # The pkg-config commands run in a folder that holds the program and the
  # samples, with the package in $HOME/.local, `c++` being the compiler.
  local home="$work/home"
  if [ "$(basename "$prefix")" = .local ]; then
    home="$(dirname "$prefix")"
  else
    mkdir -p "$home" && ln -sfn "$prefix" "$home/.local"
  fi
  mkdir -p "$work/compiler"
  ln -sf "$(command -v "$cxx")" "$work/compiler/c++"
  cp "$work/host/bmp2rle.cpp" "$work/pc/" && ln -sfn "$samples" "$work/pc/samples"
  if (cd "$work/pc" && env -i PATH="$work/compiler:/usr/bin:/bin" HOME="$home" \
    bash -e build.sh >"$work/pc.log" 2>&1); then
    clean "$bmpf" info --json "$work/pc/rle8.bmp" | grep -q '"compressionName": "Run Length"' ||
      fault "the program built with pkg-config did not write an RLE bitmap"
  else
    fault "the README's pkg-config commands fail: $(tail -20 "$work/pc.log")"
  fi
  # The integrator's API examples, C++ and C, with their pkg-config commands.
  mkdir -p "$work/api"
  if readme_block "$readme" '### One call to RGBA' '```cpp' >"$work/api/thumbnail.cpp" &&
    readme_block "$readme" 'The same from C' '```c' >"$work/api/icon_sizes.c" &&
    readme_block "$readme" 'Both are built with pkg-config' '```sh' >"$work/api/build.sh"; then
    ln -sfn "$samples" "$work/api/samples"
    if (cd "$work/api" && env -i PATH="$work/compiler:/usr/bin:/bin" HOME="$home" \
      bash -e build.sh >"$work/api.log" 2>&1); then
      head -c 8 "$work/api/badge-32.png" | grep -q PNG ||
        fault "the thumbnail example did not write a PNG"
      grep -q "^page 1: .* top-left" "$work/api.log" ||
        fault "the C example did not list the pages: $(tail -5 "$work/api.log")"
      head -c 8 "$work/api/page-1.png" | grep -q PNG ||
        fault "the C example did not save its first page as a PNG"
    else
      fault "the README's API examples fail: $(tail -20 "$work/api.log")"
    fi
  else
    fault "the README has no API examples or their commands"
  fi
  # The Python module, where the build made one: the README's example runs
  # with the package found in the prefix's site-packages.
  local site
  site="$(find "$prefix/lib" -maxdepth 3 -type d -path '*/site-packages/bmpfilter' | head -1)"
  if [ -n "$site" ]; then
    mkdir -p "$work/python"
    ln -sfn "$samples" "$work/python/samples"
    if readme_block "$readme" '### From Python' '```python' >"$work/python/thumbnails.py"; then
      (cd "$work/python" && clean PYTHONPATH="$(dirname "$site")" /usr/bin/python3 thumbnails.py \
        >"$work/python.log" 2>&1) || fault "the README's Python example fails: $(tail -5 "$work/python.log")"
      [ -s "$work/python/badge-1-32x32.png" ] || fault "the Python example extracted no pages"
    else
      fault "the README has no Python example"
    fi
    if /usr/bin/python3 -c 'import PIL' 2>/dev/null &&
      readme_block "$readme" 'bmpfilter.pillow.register()' '```python' >"$work/python/pillow_rle.py"; then
      (cd "$work/python" && clean PYTHONPATH="$(dirname "$site")" /usr/bin/python3 pillow_rle.py \
        >"$work/pillow.log" 2>&1) || fault "the README's Pillow example fails: $(tail -5 "$work/pillow.log")"
      [ -s "$work/python/array-rle.bmp" ] && [ -s "$work/python/badge-page4.cur" ] ||
        fault "the Pillow example wrote no files"
    fi
  fi
  # The gdk-pixbuf loader modules, where the build made them: the installed
  # thumbnailer entry's command, as a file manager runs it, makes the
  # thumbnail of an icon of PNG pages (which gdk-pixbuf's own loader refuses)
  # from its 48 page, as bmpf decodes it.
  local entry="$prefix/share/thumbnailers/bmpfilter.thumbnailer" exec
  if [ -e "$entry" ]; then
    exec="$(sed -n 's/^Exec=//p' "$entry")"
    clean "$bmpf" convert "$samples/logo-48.png" "$work/logo.ico" --png >/dev/null &&
      clean "$bmpf" add-page "$work/logo.ico" "$samples/logo-256.png" >/dev/null &&
      clean "$bmpf" convert "$work/logo.ico" "$work/logo-48.png" --page 1 >/dev/null ||
      fault "the installed bmpf cannot make an icon of PNG pages"
    exec="${exec//%s/48}"
    exec="${exec//%u/file://$work/logo.ico}"
    clean sh -c "${exec//%o/$work/thumbnail.png}" >"$work/thumbnail.log" 2>&1 ||
      fault "the installed thumbnailer entry fails: $(tail -3 "$work/thumbnail.log")"
    /usr/bin/python3 -c 'import sys
from PIL import Image
a, b = (Image.open(p).convert("RGBA") for p in sys.argv[1:])
sys.exit(a.size != b.size or list(a.getdata()) != list(b.getdata()))' \
      "$work/thumbnail.png" "$work/logo-48.png" 2>/dev/null ||
      fault "the thumbnail is not the icon's 48 page"
  fi
  return "$faults"
}

# readme_block README MARK... FENCE: prints the first block that opens with the
# line FENCE (such as ```sh) after the lines that hold each MARK in turn.
readme_block() {
  python3 - "$@" <<'PY'
import sys
lines = open(sys.argv[1]).read().split("\n")
*marks, fence = sys.argv[2:]
at = 0
for mark in marks:
    at = next((i for i in range(at, len(lines)) if mark in lines[i]), len(lines))
start = next((i for i in range(at, len(lines)) if lines[i] == fence), None)
end = start is not None and next((i for i in range(start + 1, len(lines)) if lines[i] == "```"), None)
if start is None or not end:
    sys.exit(1)
print("\n".join(lines[start + 1:end]))
PY
}
