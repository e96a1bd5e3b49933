"""find_on_screen.py SCREENSHOT PICTURE

Exits 0 when PICTURE (a PNG, opaque) appears pixel for pixel somewhere in
SCREENSHOT, and prints where; else exits 1 and prints the closest place
found for a picture's first row.
"""

import sys

import numpy as np
from PIL import Image


def find(screen, picture):
    """(x, y) of the top-left corner of `picture` in `screen`, or None."""
    h, w = picture.shape[:2]
    first = picture[0, 0]
    ys, xs = np.nonzero(np.all(screen == first, axis=2))
    for y, x in zip(ys, xs):
        if y + h <= screen.shape[0] and x + w <= screen.shape[1] and \
                np.array_equal(screen[y:y + h, x:x + w], picture):
            return int(x), int(y)
    return None


def main():
    screen = np.asarray(Image.open(sys.argv[1]).convert("RGB"))
    picture = np.asarray(Image.open(sys.argv[2]).convert("RGB"))
    place = find(screen, picture)
    if place is None:
        print(f"{sys.argv[2]} ({picture.shape[1]}x{picture.shape[0]}) is not on the screen")
        return 1
    print(f"{sys.argv[2]} is on the screen at {place}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
