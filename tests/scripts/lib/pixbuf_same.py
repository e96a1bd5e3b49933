"""pixbuf_same.py LIST

Each line of LIST names a file bmpf wrote, the PNG that bmpf decoded it to,
and the tolerance per channel: "FILE PNG N". gdk-pixbuf, as GTK programs and
GNOME's thumbnailer use it, must open every file and see the RGBA pixels that
bmpf sees (as Pillow decodes its PNG), each channel within N (for 5-bit
channels, which decoders widen to 8 bits in different ways); fully
transparent pixels match whatever their colour. Prints one line per failure;
exits 1 when there was any.

The readers and the comparison are also used by peers_read_bmp.py.
"""

import sys

import gi
import numpy as np
from PIL import Image
from case_list import failures_in

gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf, GLib  # noqa: E402


def with_alpha(rgb_or_rgba):
    """RGBA pixels: a reader that gives no alpha channel is taken as opaque."""
    if rgb_or_rgba.shape[2] == 4:
        return rgb_or_rgba
    opaque = np.full(rgb_or_rgba.shape[:2] + (1,), 255, np.uint8)
    return np.concatenate([rgb_or_rgba, opaque], axis=2)


def by_pixbuf(path):
    pixbuf = GdkPixbuf.Pixbuf.new_from_file(path)
    channels, stride = pixbuf.get_n_channels(), pixbuf.get_rowstride()
    w, h = pixbuf.get_width(), pixbuf.get_height()
    raw = np.frombuffer(pixbuf.get_pixels(), np.uint8)
    rows = [raw[y * stride:y * stride + w * channels].reshape(w, channels) for y in range(h)]
    return with_alpha(np.stack(rows))


def disagreement(got, want, tolerance):
    """None when the RGBA arrays agree within `tolerance`, else what differs."""
    if got.shape != want.shape:
        return f"{got.shape[1]} x {got.shape[0]} pixels, not {want.shape[1]} x {want.shape[0]}"
    both_clear = (got[:, :, 3] == 0) & (want[:, :, 3] == 0)
    difference = np.abs(got.astype(int) - want.astype(int)).max(axis=2)
    difference[both_clear] = 0
    worst = int(difference.max(initial=0))
    if worst <= tolerance:
        return None
    y, x = np.unravel_index(int(difference.argmax()), difference.shape)
    return f"differs by up to {worst}; at ({x}, {y}) {tuple(got[y, x])}, not {tuple(want[y, x])}"


def check(path, png, tolerance):
    want = np.asarray(Image.open(png).convert("RGBA"))
    try:
        problem = disagreement(by_pixbuf(path), want, tolerance)
    except GLib.Error as error:
        problem = f"refuses it: {error.message}"
    return f"{path} read by gdk-pixbuf: {problem}" if problem else None


def main():
    return 1 if failures_in(sys.argv[1], check) else 0


if __name__ == "__main__":
    sys.exit(main())
