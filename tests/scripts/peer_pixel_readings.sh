#!/usr/bin/env bash
# Pixels read as the common readers read them: a 5-6-5 ramp keeps its 64
# green levels (Pillow, gdk-pixbuf and ImageMagick give 64 too), 5-5-5 pixels
# widen by one rule whoever reads them, a palette shorter than its header
# counts ends where the pixels start (an 86-byte OS/2 2.x file of one red
# pixel reads red everywhere), and compression codes no reader knows are
# refused with their number, as every peer refuses them.
source "$(dirname "$0")/lib/common.bash"
require_pillow
require_imagemagick
require_pixbuf
"$PEER_PYTHON" "$root/tests/scripts/lib/pixel_readings.py" "$bmpf" "$magick" "$work" ||
  fail "the readings differ"
finish
