#!/usr/bin/env bash
# The gdk-pixbuf loader modules (gtk/) as GTK programs and thumbnailers use
# them, through the loaders cache of the build tree: every variant the
# library reads, whole, in pieces and at a size, and through
# gdk-pixbuf-thumbnailer, against bmpf's own decode and beside gdk-pixbuf's
# own loaders (gtk/tests/pixbuf_table.py); then saves through the modules.
source "$(dirname "$0")/lib/common.bash"
require_pillow
require_pixbuf
[ -f "$bin_dir/loaders.cache" ] ||
  skip "the gdk-pixbuf loader modules are not built (gdk-pixbuf's development files, libgdk-pixbuf-2.0-dev, were not found)"
command -v gdk-pixbuf-thumbnailer >/dev/null ||
  skip "gdk-pixbuf-thumbnailer (libgdk-pixbuf2.0-bin) is not installed"

"$PEER_PYTHON" "$root/gtk/tests/pixbuf_table.py" "$bin_dir" "$work" ||
  fail "gdk-pixbuf through our loader does not show every variant as bmpf decodes it"

# Programs that save a BMP or an icon through gdk-pixbuf are served by the
# same modules (they carry the names "bmp" and "ico"): the pixels come back
# as they went, alpha and all, and x_hot and y_hot make a cursor.
GDK_PIXBUF_MODULE_FILE="$bin_dir/loaders.cache" "$PEER_PYTHON" - "$work" <<'PY' ||
import sys

import gi

gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf  # noqa: E402

work = sys.argv[1]
source = GdkPixbuf.Pixbuf.new_from_file(f"{work}/s48.png")
source.savev(f"{work}/saved.bmp", "bmp", [], [])
source.savev(f"{work}/saved.ico", "ico", [], [])
source.savev(f"{work}/saved.cur", "ico", ["x_hot", "y_hot"], ["3", "40"])
for name in ("bmp", "ico"):
    if GdkPixbuf.Pixbuf.get_file_info(f"{work}/saved.{name}")[0].get_description().find("bmpfilter") < 0:
        sys.exit(f"the {name} file was not read back by our module")
PY
  fail "saving through the modules failed"
for kind in bmp ico cur; do
  bmpf_ok convert "$work/saved.$kind" "$work/saved-$kind.png" >/dev/null &&
    same_pixels "$work/saved-$kind.png" "$work/s48.png"
done
json="$(bmpf_ok info "$work/saved.cur" --json)" &&
  json_check "$json" "d[0]['format'] == 92 and d[0]['hotSpot'] == {'x': 3, 'y': 40}" "saved cursor"
finish
