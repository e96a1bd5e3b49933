"""check_icon.py ICON WORK MAGICK PAGE... < icotool-listing

Checks an icon or cursor that bmpf made against its sources. Each PAGE is
SOURCE:KIND, in directory order: SOURCE names WORK/SOURCE.png, KIND is png (a
PNG page), bmp32 (a 32-bit bitmap page with its alpha) or bmpN (a bitmap page
of N bits, at most 24, whose mask holds the alpha). The icotool listing on
stdin must give each page its size and depth. Each page, as icotool,
ImageMagick and Pillow read it, must hold the source's RGBA: on PNG and 32-bit
pages exactly; on the other bitmap pages the colours where the source's alpha
is 128 or more, opaque, and transparent elsewhere, where the stored colour
must be 0 (black).

gdk-pixbuf, as GTK programs and GNOME's thumbnailer use it, opens the whole
file and shows one page of its choice (the largest bitmap page; it takes no
PNG pages): that page must be one of the file's, exact. Each bitmap page is
also given to it as an icon of its own, so that it reads every one of them.

Pillow reads a cursor's largest page below 256 only, and only when it is a
bitmap; it gives the alpha of a 32-bit page only when its image lies at
offset 22, right after a directory of one entry, so that the pages of a
cursor of several come without it, icotool's too (the peer script shows
that). Such a reading is held to the colours of the pixels that show.
"""

import glob
import os
import struct
import subprocess
import sys
import tempfile

import gi

gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf, GLib  # noqa: E402
from PIL import Image  # noqa: E402

PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


def wanted(source, kind):
    pixels = list(Image.open(source).convert("RGBA").getdata())
    if kind in ("png", "bmp32"):
        return pixels
    return [(r, g, b, 255) if a >= 128 else (0, 0, 0, 0) for r, g, b, a in pixels]


def same(got, want):
    """Equal, fully transparent pixels matching whatever their colour."""
    return len(got) == len(want) and all(
        p == q or (p[3] == 0 and q[3] == 0) for p, q in zip(got, want))


def same_colours_where_shown(got, want):
    return len(got) == len(want) and all(
        p[:3] == q[:3] for p, q in zip(got, want) if q[3] > 0)


def first_difference(got, want):
    for i, (p, q) in enumerate(zip(got, want)):
        if p != q and not (p[3] == 0 and q[3] == 0):
            return f"first difference at pixel {i}: {p} not {q}"
    return f"{len(got)} pixels, not {len(want)}"


def single_page_icon(data, index):
    """The directory entry and image bytes of one page, as a file of its own."""
    entry = bytearray(data[6 + 16 * index:22 + 16 * index])
    size, offset = struct.unpack_from("<II", entry, 8)
    struct.pack_into("<I", entry, 12, 22)
    kind = struct.unpack_from("<H", data, 2)[0]
    stored = data[offset:offset + size]
    return struct.pack("<HHH", 0, kind, 1) + bytes(entry) + stored, stored


def pixbuf_rgba(pixbuf):
    if not pixbuf.get_has_alpha():
        pixbuf = pixbuf.add_alpha(False, 0, 0, 0)
    raw, stride, w = pixbuf.get_pixels(), pixbuf.get_rowstride(), pixbuf.get_width()
    return [tuple(raw[y * stride + 4 * x:y * stride + 4 * x + 4])
            for y in range(pixbuf.get_height()) for x in range(w)]


def hidden_pixels_black(stored, side, depth):
    """On a bitmap page of 24 bits or fewer, a set mask bit has colour 0 under
    it, for drawing by AND then XOR."""
    colours = 1 << depth if depth <= 8 else 0
    row = (side * depth + 31) // 32 * 4
    mask_row = (side + 31) // 32 * 4
    pixels_at = 40 + 4 * colours
    mask_at = pixels_at + row * side
    for y in range(side):
        for x in range(side):
            if not stored[mask_at + y * mask_row + x // 8] >> (7 - x % 8) & 1:
                continue
            at = pixels_at + y * row
            if depth == 24:
                black = stored[at + 3 * x:at + 3 * x + 3] == b"\0\0\0"
            else:
                value = stored[at + x * depth // 8] >> (8 - depth - x * depth % 8) & ((1 << depth) - 1)
                black = stored[40 + 4 * value:43 + 4 * value] == b"\0\0\0"
            if not black:
                return f"hidden pixel {x},{y} is not black"
    return None


def main():
    icon, work, magick = sys.argv[1:4]
    pages = [p.split(":") for p in sys.argv[4:]]
    data = open(icon, "rb").read()
    cursor = struct.unpack_from("<H", data, 2)[0] == 2
    word = "--cursor" if cursor else "--icon"
    listing = [line for line in sys.stdin.read().splitlines() if line.startswith(word)]
    ok = True

    def problem(text):
        nonlocal ok
        ok = False
        print(f"{os.path.basename(icon)}: {text}")

    if len(listing) != len(pages):
        problem(f"icotool lists {len(listing)} images, not {len(pages)}")
    wants = [wanted(f"{work}/{source}.png", kind) for source, kind in pages]
    # icotool numbers images in the order they lie in the file (PNG streams
    # first, then bitmaps, each in directory order, as bmpf stores them).
    offsets = [struct.unpack_from("<I", data, 6 + 16 * i + 12)[0] for i in range(len(pages))]
    icotool_index = {i: rank + 1 for rank, i in enumerate(sorted(range(len(pages)), key=offsets.__getitem__))}
    sides = [Image.open(f"{work}/{source}.png").width for source, _ in pages]
    with tempfile.TemporaryDirectory() as tmp:
        subprocess.run(["icotool", "-x", "-o", tmp, icon], check=True, capture_output=True)
        pillow = None if cursor else Image.open(icon)
        for index, (source, kind) in enumerate(pages):
            want, side = wants[index], sides[index]
            depth = 32 if kind == "png" else int(kind[3:])
            number = icotool_index[index]
            expect = f"{word} --index={number} --width={side} --height={side} --bit-depth={depth}"
            if number <= len(listing) and not listing[number - 1].startswith(expect):
                problem(f"page {index + 1}: icotool lists \"{listing[number - 1]}\", not \"{expect} ...\"")
            one, stored = single_page_icon(data, index)
            if (stored[:8] == PNG_SIGNATURE) != (kind == "png"):
                problem(f"page {index + 1} is not a {kind} page")
                continue
            if kind != "png":
                header_depth = struct.unpack_from("<H", stored, 14)[0]
                if header_depth != depth:
                    problem(f"page {index + 1} holds {header_depth} bits per pixel, not {depth}")
                    continue
                if depth <= 24:
                    trouble = hidden_pixels_black(stored, side, depth)
                    if trouble:
                        problem(f"page {index + 1}: {trouble}")
            extracted = glob.glob(f"{tmp}/*_{number}_*.png")
            subprocess.run([magick, f"{icon}[{index}]", f"PNG32:{tmp}/magick{index + 1}.png"], check=True)
            reads = {
                "icotool": list(Image.open(extracted[0]).convert("RGBA").getdata()) if extracted else [],
                "ImageMagick": list(Image.open(f"{tmp}/magick{index + 1}.png").convert("RGBA").getdata()),
            }
            if not cursor:
                # Pillow sorts the entries; its frame of this page is the one
                # at the page's offset.
                frame = next(k for k, e in enumerate(pillow.ico.entry) if e["offset"] == offsets[index])
                reads["Pillow"] = list(pillow.ico.frame(frame).convert("RGBA").getdata())
            if kind != "png":
                single = f"{tmp}/page{index + 1}.{'cur' if cursor else 'ico'}"
                open(single, "wb").write(one)
                reads["gdk-pixbuf, the page alone"] = pixbuf_rgba(GdkPixbuf.Pixbuf.new_from_file(single))
            for peer, got in reads.items():
                if not same(got, want):
                    problem(f"page {index + 1} ({source} as {kind}) read by {peer}: "
                            + first_difference(got, want))

        # Pillow's choice of a cursor page: the first entry, or one wider and
        # higher than the chosen one, by the entry's bytes (0 for 256). Its
        # cursor reader takes bitmaps only, so a PNG page is not given to it.
        chosen = 0
        for index in range(len(pages)):
            if data[6 + 16 * index] > data[6 + 16 * chosen] and data[7 + 16 * index] > data[7 + 16 * chosen]:
                chosen = index
        if cursor and pages[chosen][1] != "png":
            pillow = Image.open(icon)
            image = pillow.convert("RGBA")
            got, want = list(image.getdata()), wants[chosen]
            good = same(got, want) if "A" in pillow.mode else same_colours_where_shown(got, want)
            if not good:
                problem(f"page {chosen + 1} read by Pillow ({pillow.mode}): " + first_difference(got, want))

        if any(kind != "png" for _, kind in pages):
            try:
                got = pixbuf_rgba(GdkPixbuf.Pixbuf.new_from_file(icon))
            except GLib.Error as error:
                problem(f"gdk-pixbuf refuses the file: {error.message}")
            else:
                if not any(kind != "png" and same(got, wants[i]) for i, (_, kind) in enumerate(pages)):
                    problem(f"gdk-pixbuf shows {len(got)} pixels that are no bitmap page of the file")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
