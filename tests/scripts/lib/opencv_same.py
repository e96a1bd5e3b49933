"""opencv_same.py LIST

Each line of LIST names a file bmpf wrote, the PNG that bmpf decoded it to,
and the tolerance per channel: "FILE PNG N". OpenCV's strict BMP reader must
open every file, and must see the pixels that bmpf sees, each channel within
N (for 5-bit channels, which decoders widen to 8 bits in different ways).
Prints one line per failure; exits 1 when there was any.
"""

import sys

import cv2
import numpy as np
from case_list import failures_in


def check(bmp, png, tolerance):
    peer = cv2.imread(bmp, cv2.IMREAD_COLOR)
    if peer is None:
        return f"OpenCV cannot read {bmp}"
    ours = cv2.imread(png, cv2.IMREAD_COLOR)
    if ours is None:
        return f"OpenCV cannot read bmpf's decoding {png}"
    if peer.shape != ours.shape:
        return f"{bmp}: OpenCV sees {peer.shape}, bmpf {ours.shape}"
    worst = int(np.max(np.abs(peer.astype(int) - ours.astype(int)), initial=0))
    if worst > tolerance:
        return f"{bmp}: pixels differ by up to {worst}"
    return None


def main():
    sys.exit(1 if failures_in(sys.argv[1], check) else 0)


if __name__ == "__main__":
    main()
