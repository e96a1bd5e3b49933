"""check_icon.py ICON WORK MAGICK PAGE... < icotool-listing

Checks an icon that bmpf made against its sources. Each PAGE is SOURCE:KIND,
in directory order: SOURCE names WORK/SOURCE.png, KIND is png (a PNG page) or
bmpN (a bitmap page of N bits). The icotool listing on stdin must give each
page its size and depth. Each page, as icotool, ImageMagick, Pillow and
gdk-pixbuf read it, must hold the source's RGBA: on PNG pages exactly; on
bitmap pages the colours where the source's alpha is 128 or more, opaque, and
transparent elsewhere, where the stored colour must be 0 (black).
"""

import glob
import os
import re
import struct
import subprocess
import sys
import tempfile

import gi

gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf  # noqa: E402
from PIL import Image  # noqa: E402


def wanted(source, kind):
    pixels = list(Image.open(source).convert("RGBA").getdata())
    if kind == "png":
        return pixels
    return [(r, g, b, 255) if a >= 128 else (0, 0, 0, 0) for r, g, b, a in pixels]


def same(got, want):
    """Equal, fully transparent pixels matching whatever their colour."""
    return len(got) == len(want) and all(
        p == q or (p[3] == 0 and q[3] == 0) for p, q in zip(got, want))


def single_page_icon(data, index):
    """The directory entry and image bytes of one page, as an icon of its own."""
    entry = bytearray(data[6 + 16 * index:22 + 16 * index])
    size, offset = struct.unpack_from("<II", entry, 8)
    struct.pack_into("<I", entry, 12, 22)
    return struct.pack("<HHH", 0, 1, 1) + bytes(entry) + data[offset:offset + size], data[offset:offset + size]


def by_pixbuf(path):
    pixbuf = GdkPixbuf.Pixbuf.new_from_file(path)
    if not pixbuf.get_has_alpha():
        pixbuf = pixbuf.add_alpha(False, 0, 0, 0)
    raw, stride, w = pixbuf.get_pixels(), pixbuf.get_rowstride(), pixbuf.get_width()
    return [tuple(raw[y * stride + 4 * x:y * stride + 4 * x + 4])
            for y in range(pixbuf.get_height()) for x in range(w)]


def main():
    icon, work, magick = sys.argv[1:4]
    pages = [p.split(":") for p in sys.argv[4:]]
    data = open(icon, "rb").read()
    listing = [line for line in sys.stdin.read().splitlines() if line.startswith("--icon")]
    ok = True

    def problem(text):
        nonlocal ok
        ok = False
        print(f"{os.path.basename(icon)}: {text}")

    if len(listing) != len(pages):
        problem(f"icotool lists {len(listing)} images, not {len(pages)}")
    with tempfile.TemporaryDirectory() as tmp:
        subprocess.run(["icotool", "-x", "-o", tmp, icon], check=True, capture_output=True)
        pillow = Image.open(icon)
        for index, (source, kind) in enumerate(pages):
            want = wanted(f"{work}/{source}.png", kind)
            side = Image.open(f"{work}/{source}.png").width
            depth = 32 if kind == "png" else int(kind[3:])
            # icotool numbers images in the order they lie in the file, which
            # compaction makes the directory's order.
            expect = f"--icon --index={index + 1} --width={side} --height={side} --bit-depth={depth}"
            if index < len(listing) and not listing[index].startswith(expect):
                problem(f"page {index + 1}: icotool lists \"{listing[index]}\", not \"{expect} ...\"")
            one, stored = single_page_icon(data, index)
            if (stored[:8] == b"\x89PNG\r\n\x1a\n") != (kind == "png"):
                problem(f"page {index + 1} is not a {kind} page")
            if kind != "png" and stored[:8] != b"\x89PNG\r\n\x1a\n":
                # The colour data under a set mask bit are 0, for drawing by
                # AND then XOR.
                header = struct.unpack_from("<IiiHH", stored, 0)
                colours = 1 << depth if depth <= 8 else 0
                row = (side * depth + 31) // 32 * 4
                mask_row = (side + 31) // 32 * 4
                pixels_at = 40 + 4 * colours
                mask_at = pixels_at + row * side
                for y in range(side):
                    for x in range(side):
                        hidden = stored[mask_at + y * mask_row + x // 8] >> (7 - x % 8) & 1
                        if not hidden:
                            continue
                        at = pixels_at + y * row
                        if depth == 24:
                            value = stored[at + 3 * x:at + 3 * x + 3]
                            black = value == b"\0\0\0"
                        else:
                            i = stored[at + x]
                            black = stored[40 + 4 * i:43 + 4 * i] == b"\0\0\0"
                        if not black:
                            problem(f"page {index + 1}: hidden pixel {x},{y} is not black")
                            break
                    else:
                        continue
                    break
            # gdk-pixbuf loads the best page of an icon only, so it gets each
            # page as an icon of its own; its icon loader (2.42) refuses PNG
            # pages, which it reads as the PNG streams they are.
            single = f"{tmp}/page{index + 1}." + ("png" if kind == "png" else "ico")
            open(single, "wb").write(stored if kind == "png" else one)
            extracted = glob.glob(f"{tmp}/*_{index + 1}_*.png")
            subprocess.run([magick, f"{icon}[{index}]", f"PNG32:{tmp}/magick{index + 1}.png"], check=True)
            # Pillow sorts the entries; its frame of this page is the one at
            # the page's offset.
            offset = struct.unpack_from("<I", data, 6 + 16 * index + 12)[0]
            frame = next(k for k, e in enumerate(pillow.ico.entry) if e["offset"] == offset)
            reads = {
                "icotool": list(Image.open(extracted[0]).convert("RGBA").getdata()) if extracted else [],
                "ImageMagick": list(Image.open(f"{tmp}/magick{index + 1}.png").convert("RGBA").getdata()),
                "Pillow": list(pillow.ico.frame(frame).convert("RGBA").getdata()),
                "gdk-pixbuf": by_pixbuf(single),
            }
            for peer, got in reads.items():
                if not same(got, want):
                    first = next((i for i, (p, q) in enumerate(zip(got, want)) if p != q and not (p[3] == 0 and q[3] == 0)), None)
                    problem(f"page {index + 1} ({source} as {kind}) read by {peer}: "
                            f"{len(got)} pixels, first difference at {first}: "
                            f"{got[first] if first is not None else ''} not {want[first] if first is not None else ''}")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
