"""same_pixels.py A B [PAGE_A [PAGE_B]]: exit 0 when the two image files decode,
through Pillow, to the same RGBA pixels. Pixels that are fully transparent in
both match whatever colour they carry, since formats differ in what they keep
there. PAGE_x picks a frame (counting from 0) of a multi-image file; for icons
Pillow's frames are its sizes, so a page is named by its size instead, WxH.
"""

import sys

from PIL import Image


def open_rgba(path, page=None):
    image = Image.open(path)
    if page and "x" in page:
        # Icons: Pillow's `size` selects which of the stored images is decoded.
        w, h = (int(v) for v in page.split("x"))
        image.size = (w, h)
    elif page:
        image.seek(int(page))
    image.load()
    return image.convert("RGBA")


def main():
    a = open_rgba(sys.argv[1], sys.argv[3] if len(sys.argv) > 3 else None)
    b = open_rgba(sys.argv[2], sys.argv[4] if len(sys.argv) > 4 else None)
    if a.size != b.size:
        print(f"sizes differ: {sys.argv[1]} {a.size}, {sys.argv[2]} {b.size}")
        return 1
    differences = 0
    first = None
    for i, (p, q) in enumerate(zip(a.getdata(), b.getdata())):
        if p == q or (p[3] == 0 and q[3] == 0):
            continue
        differences += 1
        if first is None:
            first = (i % a.width, i // a.width, p, q)
    if differences:
        x, y, p, q = first
        print(f"{differences} pixels differ; first at ({x}, {y}): {p} against {q}")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
