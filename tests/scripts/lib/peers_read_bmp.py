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
import numpy as np
from PIL import Image

from pixbuf_same import by_pixbuf, disagreement, with_alpha


def by_pillow(path):
    return np.asarray(Image.open(path).convert("RGBA"))


def by_opencv(path):
    image = cv2.imread(path, cv2.IMREAD_UNCHANGED)
    if image is None:
        raise OSError("cannot read it")
    order = [2, 1, 0, 3] if image.shape[2] == 4 else [2, 1, 0]
    return with_alpha(image[:, :, order])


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
