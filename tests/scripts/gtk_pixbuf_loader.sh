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

# The order gdk-pixbuf itself gives a folder of modules, as
# `gdk-pixbuf-query-loaders --update-cache` writes the system's cache: with
# ours beside its own, both of its lookups (by the file's content and name,
# and by MIME type) end at ours.
system_modules="$(pkg-config --variable=gdk_pixbuf_moduledir gdk-pixbuf-2.0)"
query="$(pkg-config --variable=gdk_pixbuf_query_loaders gdk-pixbuf-2.0)"
mkdir -p "$work/modules"
cp "$system_modules"/*.so "$bin_dir"/libpixbufloader-x-bmpfilter-*.so "$work/modules/"
# Our modules find the library and its plug-in beside them, as in the build
# tree (gdk-pixbuf-query-loaders passes over them: they are no loaders).
cp -P "$bin_dir"/libimgkernel.so* "$bin_dir/libbmpfilter.so" "$work/modules/"
GDK_PIXBUF_MODULEDIR="$work/modules" "$query" >"$work/folder.cache" 2>/dev/null ||
  fail "gdk-pixbuf-query-loaders cannot describe the folder"
GDK_PIXBUF_MODULE_FILE="$work/folder.cache" "$PEER_PYTHON" - "$samples" <<'PY' ||
import sys

import gi

gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf  # noqa: E402

samples, wrong = sys.argv[1], []
for name, mime in (("windows24.bmp", "image/bmp"), ("badge.ico", "image/vnd.microsoft.icon"),
                   ("pointer.cur", "image/x-win-bitmap")):
    recognised = GdkPixbuf.Pixbuf.get_file_info(f"{samples}/{name}")[0]
    loader = GdkPixbuf.PixbufLoader.new_with_mime_type(mime)
    loader.write(open(f"{samples}/{name}", "rb").read())
    loader.close()
    for how, found in (("by content", recognised), ("by MIME type", loader.get_format())):
        if "bmpfilter" not in found.get_description():
            wrong.append(f"{name} {how}: {found.get_description()}")
sys.exit("; ".join(wrong) if wrong else None)
PY
  fail "with gdk-pixbuf's own order of the modules, its own loaders are chosen"

# The size comes as soon as the header is in, before the pixels, as programs
# lay out their views (and gdk_pixbuf_get_file_info stops reading) on it.
GDK_PIXBUF_MODULE_FILE="$bin_dir/loaders.cache" "$PEER_PYTHON" - "$samples" <<'PY' ||
import sys

import gi

gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf  # noqa: E402

told = []
loader = GdkPixbuf.PixbufLoader.new_with_mime_type("image/bmp")
loader.connect("size-prepared", lambda _, w, h: told.append((w, h)))
data = open(f"{sys.argv[1]}/windows24.bmp", "rb").read()
loader.write(data[:200])
before = list(told)
loader.write(data[200:])
loader.close()
if before != [(40, 30)] or told != [(40, 30)] or loader.get_pixbuf().get_width() != 40:
    sys.exit(f"size-prepared: {before} after 200 of {len(data)} bytes, {told} in all")
PY
  fail "the size is not told when the header is in"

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
