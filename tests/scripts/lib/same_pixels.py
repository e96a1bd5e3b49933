"""same_pixels.py A B [--frame-a F] [--frame-b F] [--tolerance N] [--ignore-alpha]

Exit 0 when the two image files decode, through Pillow, to the same RGBA pixels.
Pixels fully transparent in both match whatever colour they carry, since formats
differ in what they keep there. --tolerance allows each channel to differ by up
to N (for 5-bit channels, which decoders widen to 8 bits in different ways).
--ignore-alpha compares colours only. A frame of an icon is named by its size,
WxH (Pillow decodes the stored image of that size); of other files by index.
"""

import argparse
import sys

from PIL import Image


def open_rgba(path, frame, ignore_alpha):
    image = Image.open(path)
    if frame and "x" in frame:
        w, h = (int(v) for v in frame.split("x"))
        image.size = (w, h)
    elif frame:
        image.seek(int(frame))
    image.load()
    return image.convert("RGB").convert("RGBA") if ignore_alpha else image.convert("RGBA")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("a")
    parser.add_argument("b")
    parser.add_argument("--frame-a")
    parser.add_argument("--frame-b")
    parser.add_argument("--tolerance", type=int, default=0)
    parser.add_argument("--ignore-alpha", action="store_true")
    args = parser.parse_args()
    a = open_rgba(args.a, args.frame_a, args.ignore_alpha)
    b = open_rgba(args.b, args.frame_b, args.ignore_alpha)
    if a.size != b.size:
        print(f"sizes differ: {args.a} {a.size}, {args.b} {b.size}")
        return 1
    differences, first = 0, None
    for i, (p, q) in enumerate(zip(a.getdata(), b.getdata())):
        if p[3] == 0 and q[3] == 0:
            continue
        if all(abs(u - v) <= args.tolerance for u, v in zip(p, q)):
            continue
        differences += 1
        if first is None:
            first = (i % a.width, i // a.width, p, q)
    if differences:
        x, y, p, q = first
        print(f"{args.a} and {args.b}: {differences} pixels differ; first at ({x}, {y}): {p} against {q}")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
