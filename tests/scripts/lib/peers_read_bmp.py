"""peers_read_bmp.py BMP WANT TOLERANCE

Pillow, OpenCV (IMREAD_UNCHANGED) and gdk-pixbuf must each open BMP and see
the RGBA pixels of WANT (a PNG, as Pillow decodes it), each channel within
TOLERANCE (for 5- and 6-bit channels, which decoders widen to 8 bits in
different ways); fully transparent pixels match whatever their colour. A
reader that gives no alpha channel is taken as opaque. Prints one line per
reader that disagrees; exits 1 when one did.
"""

import sys

import cv2
import gi
import numpy as np
from PIL import Image

gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf  # noqa: E402


def with_alpha(rgb_or_rgba):
    if rgb_or_rgba.shape[2] == 4:
        return rgb_or_rgba
    opaque = np.full(rgb_or_rgba.shape[:2] + (1,), 255, np.uint8)
    return np.concatenate([rgb_or_rgba, opaque], axis=2)


def by_pillow(path):
    return np.asarray(Image.open(path).convert("RGBA"))


def by_opencv(path):
    image = cv2.imread(path, cv2.IMREAD_UNCHANGED)
    if image is None:
        raise OSError("cannot read it")
    order = [2, 1, 0, 3] if image.shape[2] == 4 else [2, 1, 0]
    return with_alpha(image[:, :, order])


def by_pixbuf(path):
    pixbuf = GdkPixbuf.Pixbuf.new_from_file(path)
    channels, stride = pixbuf.get_n_channels(), pixbuf.get_rowstride()
    w, h = pixbuf.get_width(), pixbuf.get_height()
    raw = np.frombuffer(pixbuf.get_pixels(), np.uint8)
    rows = [raw[y * stride:y * stride + w * channels].reshape(w, channels) for y in range(h)]
    return with_alpha(np.stack(rows))


def disagreement(got, want, tolerance):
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


def main():
    path, want_path, tolerance = sys.argv[1], sys.argv[2], int(sys.argv[3])
    want = np.asarray(Image.open(want_path).convert("RGBA"))
    failed = False
    for name, reader in (("Pillow", by_pillow), ("OpenCV", by_opencv), ("gdk-pixbuf", by_pixbuf)):
        try:
            problem = disagreement(reader(path), want, tolerance)
        except Exception as error:  # noqa: BLE001 - any refusal is a failure to report
            problem = f"refuses it: {error}"
        if problem:
            print(f"{path} read by {name}: {problem}")
            failed = True
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
