#!/usr/bin/env bash
# A real GTK program through the gdk-pixbuf loader modules: eog, under Xvfb,
# with GDK_PIXBUF_MODULE_FILE at the build tree's loaders cache, opens an icon
# of PNG pages (which gdk-pixbuf's own icon loader refuses) and an OS/2
# bitmap array (which its own BMP loader refuses); a screenshot of the screen
# must show, pixel for pixel, the page bmpf decodes (the icon's largest), at
# eog's 100% zoom.
source "$(dirname "$0")/lib/common.bash"
require_pillow
[ -f "$bin_dir/loaders.cache" ] ||
  skip "the gdk-pixbuf loader modules are not built (libgdk-pixbuf-2.0-dev was not found)"
for program in Xvfb eog import; do
  command -v "$program" >/dev/null ||
    skip "$program is not installed (./scripts/install-deps.sh tests installs xvfb, eog and imagemagick)"
done

# A display of our own: Xvfb picks a free number and writes it to fd 3.
Xvfb -displayfd 3 -screen 0 800x600x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb=$!
viewer=
trap '[ -n "$viewer" ] && kill "$viewer" 2>/dev/null; kill "$xvfb" 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT
for _ in $(seq 50); do
  [ -s "$work/display" ] && break
  kill -0 "$xvfb" 2>/dev/null || break
  sleep 0.1
done
[ -s "$work/display" ] || skip "no display server can be started here (Xvfb: $(tail -1 "$work/xvfb.log"))"
export DISPLAY=":$(head -1 "$work/display")"
# eog keeps its settings in memory and starts without a session bus.
export GSETTINGS_BACKEND=memory NO_AT_BRIDGE=1
export GDK_PIXBUF_MODULE_FILE="$bin_dir/loaders.cache"

# The icon: opaque PNG pages of 32 and 64 pixels (eog draws transparency over
# a pattern of its own).
"$PEER_PYTHON" - "$work" <<'PY'
import sys
from PIL import Image
n = 64
im = Image.new("RGB", (n, n))
im.putdata([(x * 4 % 256, y * 4 % 256, (x * y + 7) % 256) for y in range(n) for x in range(n)])
im.save(f"{sys.argv[1]}/p64.png")
im.resize((32, 32)).save(f"{sys.argv[1]}/p32.png")
PY
bmpf_ok add-page "$work/pages.ico" "$work/p32.png" --png >/dev/null
bmpf_ok add-page "$work/pages.ico" "$work/p64.png" --png >/dev/null
bmpf_ok convert "$work/pages.ico" "$work/pages-want.png" --page 2 >/dev/null
cp "$samples/os2_array.bmp" "$work/array.bmp"
bmpf_ok convert "$work/array.bmp" "$work/array-want.png" >/dev/null

# shows FILE WANT: eog opens FILE and, within 15 seconds, the screen shows WANT.
shows() {
  local file="$1" want="$2" found=no
  eog --new-instance "$file" >"$work/eog.log" 2>&1 &
  viewer=$!
  for _ in $(seq 30); do
    sleep 0.5
    import -window root "$work/screen.png" 2>/dev/null || continue
    if "$PEER_PYTHON" "$root/gtk/tests/find_on_screen.py" "$work/screen.png" "$want" >"$work/found"; then
      found=yes
      break
    fi
    kill -0 "$viewer" 2>/dev/null || break
  done
  kill "$viewer" 2>/dev/null
  wait "$viewer" 2>/dev/null
  viewer=
  if [ "$found" = yes ]; then
    echo "eog shows $(basename "$file"): $(cat "$work/found")"
  else
    fail "eog does not show $(basename "$file") as bmpf decodes it: $(cat "$work/found"); eog said: $(head -c 600 "$work/eog.log")"
  fi
}
shows "$work/pages.ico" "$work/pages-want.png"
shows "$work/array.bmp" "$work/array-want.png"
finish
