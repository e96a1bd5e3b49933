#!/usr/bin/env python3
"""Writes the small sample files in samples/ (or the folder given as the first
argument). Every file is packed by hand with struct, so the samples show the
layouts byte for byte and need no imaging library. The output is deterministic:
running the script again gives the same bytes.
"""

import math
import os
import struct
import sys
import zlib

# --- pictures ------------------------------------------------------------------
# Each picture is a function of (x, y), y counted from the top row.


def sunset(x, y, w, h):
    """A sky gradient with a sun disc and a dark ground strip: 24-bit colours."""
    cx, cy, radius = w * 0.65, h * 0.55, h * 0.22
    if y >= h * 0.75:
        return (30 + 2 * x % 40, 60, 20)
    if (x - cx) ** 2 + (y - cy) ** 2 <= radius ** 2:
        return (255, 210, 40)
    t = y / max(1, h - 1)
    return (int(40 + 200 * t), int(60 + 60 * t), int(160 - 100 * t))


def rings(x, y, w, h):
    """Concentric rings: an index into a palette of `colours` entries."""
    d = math.hypot(x - (w - 1) / 2, y - (h - 1) / 2)
    return int(d / 2)


def stripes(x, y, w, h):
    """Diagonal stripes, broad enough for long runs."""
    return ((x + y) // 6) % 4


def ramp_palette(count, tint):
    """`count` entries from black towards the (r, g, b) tint."""
    r, g, b = tint
    return [(r * i // (count - 1), g * i // (count - 1), b * i // (count - 1))
            for i in range(count)]


VGA16 = [(0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0), (0, 0, 128), (128, 0, 128),
         (0, 128, 128), (192, 192, 192), (128, 128, 128), (255, 0, 0), (0, 255, 0),
         (255, 255, 0), (0, 0, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255)]

# --- rows ----------------------------------------------------------------------


def row_bytes(bits, width):
    return (bits * width + 31) // 32 * 4


def pack_row(bits, values):
    """One stored row: palette indices for 1/4/8 bits, (r, g, b) otherwise."""
    out = bytearray()
    if bits in (1, 4, 8):
        per_byte = 8 // bits
        for i in range(0, len(values), per_byte):
            byte = 0
            for j in range(per_byte):
                v = values[i + j] if i + j < len(values) else 0
                byte |= v << (8 - bits * (j + 1))
            out.append(byte)
    elif bits == 16:
        for r, g, b in values:
            out += struct.pack("<H", (r >> 3) << 10 | (g >> 3) << 5 | b >> 3)
    else:
        for r, g, b in values:
            out += bytes((b, g, r)) + (b"\0" if bits == 32 else b"")
    out += bytes(row_bytes(bits, len(values)) - len(out))
    return bytes(out)


def stored_rows(bits, width, height, pixel, top_down=False):
    order = range(height) if top_down else range(height - 1, -1, -1)
    return b"".join(pack_row(bits, [pixel(x, y) for x in range(width)]) for y in order)


def rle8_row(values):
    """One row as RLE8: runs of equal bytes, absolute runs for the rest."""
    out, i, n = bytearray(), 0, len(values)
    while i < n:
        run = 1
        while i + run < n and run < 255 and values[i + run] == values[i]:
            run += 1
        if run >= 3 or n - i < 3:
            out += bytes((run, values[i]))
            i += run
            continue
        # Gather literals until a run of three starts or 255 are taken.
        j = i
        while j < n and j - i < 255 and not (j + 2 < n and values[j] == values[j + 1] == values[j + 2]):
            j += 1
        literal = values[i:j]
        if len(literal) < 3:
            for v in literal:
                out += bytes((1, v))
        else:
            out += bytes((0, len(literal))) + bytes(literal) + (b"\0" if len(literal) % 2 else b"")
        i = j
    return bytes(out + b"\0\0")


# --- headers -------------------------------------------------------------------


def file_header(total_size, pixel_offset):
    return b"BM" + struct.pack("<IHHI", total_size, 0, 0, pixel_offset)


def info_header(width, height, bits, compression=0, image_size=0, ppm=(2835, 2835), used=0):
    return struct.pack("<IiiHHIIiiII", 40, width, height, 1, bits, compression, image_size,
                       ppm[0], ppm[1], used, 0)


def quads(palette):
    return b"".join(bytes((b, g, r, 0)) for r, g, b in palette)


def triples(palette):
    return b"".join(bytes((b, g, r)) for r, g, b in palette)


def windows_bmp(header, palette_bytes, pixels):
    offset = 14 + len(header) + len(palette_bytes)
    return file_header(offset + len(pixels), offset) + header + palette_bytes + pixels


# --- the samples ----------------------------------------------------------------


def windows24():
    w, h = 40, 30
    pixels = stored_rows(24, w, h, lambda x, y: sunset(x, y, w, h))
    return windows_bmp(info_header(w, h, 24, image_size=len(pixels)), b"", pixels)


def windows_rle8():
    w, h = 48, 32
    palette = ramp_palette(16, (80, 200, 255)) + ramp_palette(16, (255, 120, 40))
    palette += [(0, 0, 0)] * (256 - len(palette))
    data = b"".join(rle8_row([int(math.hypot(x - w / 2, y - h / 2)) % 32 for x in range(w)])
                    for y in range(h - 1, -1, -1)) + b"\0\1"
    header = info_header(w, h, 8, compression=1, image_size=len(data), ppm=(3780, 3780), used=32)
    return windows_bmp(header, quads(palette[:32]), data)


def os2_core():
    w, h = 24, 20
    palette = [(250, 250, 240), (200, 30, 30), (30, 120, 200), (20, 20, 20)] + [(0, 0, 0)] * 12
    pixels = stored_rows(4, w, h, lambda x, y: stripes(x, y, w, h))
    header = struct.pack("<IHHHH", 12, w, h, 1, 4)
    return windows_bmp(header, triples(palette), pixels)


def os2_v2():
    w, h = 30, 20
    palette = ramp_palette(256, (255, 255, 255))
    pixels = stored_rows(8, w, h, lambda x, y: (x * 8 + y * 3) % 256)
    header = struct.pack("<IiiHHIIiiII", 64, w, h, 1, 8, 0, len(pixels), 11811, 11811, 0, 0)
    header += bytes(64 - len(header))
    return windows_bmp(header, quads(palette), pixels)


def bitmap_array():
    """An OS/2 bitmap array of two bitmaps; readers take the first."""
    elements = []
    for w, h, tint in ((20, 16, (255, 200, 0)), (10, 8, (0, 200, 255))):
        palette = ramp_palette(16, tint)
        elements.append((w, h, palette, stored_rows(4, w, h, lambda x, y, w=w, h=h: rings(x, y, w, h) % 16)))
    out, start = bytearray(), 0
    for index, (w, h, palette, pixels) in enumerate(elements):
        header = struct.pack("<IHHHH", 12, w, h, 1, 4)
        element_size = 14 + 14 + len(header) + 3 * len(palette) + len(pixels)
        next_offset = 0 if index == len(elements) - 1 else start + element_size
        pixel_offset = start + 28 + len(header) + 3 * len(palette)
        out += b"BA" + struct.pack("<IIHH", 14, next_offset, 640, 480)
        out += b"BM" + struct.pack("<IHHI", element_size - 14, 0, 0, pixel_offset)
        out += header + triples(palette) + pixels
        start += element_size
    return bytes(out)


def round_badge(x, y, size):
    """Whether (x, y) lies on a disc that fills the square: an icon's shape."""
    c = (size - 1) / 2
    return (x - c) ** 2 + (y - c) ** 2 <= (size / 2) ** 2


def arrow(x, y, size):
    """Whether (x, y) lies on an arrow pointing at the top left: a cursor's shape."""
    return 2 <= x <= 2 + (y - 3) * 0.7 and 3 <= y <= size * 0.8


def icon_image(size, bits, shape):
    """One icon image: header, palette, colour rows and AND mask of a badge."""
    if bits == 1:
        palette = [(0, 0, 0), (255, 255, 255)]
        pixel = lambda x, y: (x // 4 + y // 4) % 2
    elif bits == 4:
        palette = VGA16
        pixel = lambda x, y: 9 + (x * 6 // size)
    elif bits == 8:
        palette = ramp_palette(128, (40, 255, 120)) + ramp_palette(128, (255, 60, 200))
        pixel = lambda x, y: rings(x, y, size, size) * 9 % 256
    else:
        palette = []
        pixel = lambda x, y: (x * 255 // (size - 1), y * 255 // (size - 1), 160)
    colour = stored_rows(bits, size, size, pixel)
    # A set AND bit is a transparent pixel: the corners outside the disc.
    mask = stored_rows(1, size, size, lambda x, y: 0 if shape(x, y, size) else 1)
    header = info_header(size, 2 * size, bits, image_size=len(colour) + len(mask), ppm=(0, 0))
    return header + quads(palette) + colour + mask, len(palette)


def icon_file(kind, images, shape=round_badge):
    """`images`: (size, bits, planes_or_hotx, bitcount_or_hoty) per page."""
    directory = struct.pack("<HHH", 0, kind, len(images))
    offset = 6 + 16 * len(images)
    entries, bodies = b"", b""
    for size, bits, word1, word2 in images:
        body, colours = icon_image(size, bits, shape)
        entries += struct.pack("<BBBBHHII", size, size, colours if bits < 8 else 0, 0, word1,
                               word2, len(body), offset)
        bodies += body
        offset += len(body)
    return directory + entries + bodies


def multi_icon():
    return icon_file(1, [(16, 1, 1, 1), (16, 4, 1, 4), (32, 8, 1, 8), (32, 24, 1, 24)])


def cursor():
    # Hot spot (2, 3) in the directory entry, where an icon has planes and depth.
    return icon_file(2, [(32, 4, 2, 3)], shape=arrow)


def png_chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def logo_png(size):
    """An 8-bit RGBA PNG of a badge whose edge fades out over every alpha level,
    the kind of source a current icon's large pages are made from."""
    rows = b""
    for y in range(size):
        row = b""
        for x in range(size):
            d = math.hypot(x - (size - 1) / 2, y - (size - 1) / 2) / (size / 2)
            alpha = 255 if d <= 0.8 else 0 if d >= 1 else int(255 * (1 - d) / 0.2)
            row += bytes((x * 255 // (size - 1), y * 255 // (size - 1), 160, alpha))
        # Filter 1 (Sub): each byte less the one of the pixel on its left.
        rows += b"\1" + bytes((row[i] - (row[i - 4] if i >= 4 else 0)) & 255 for i in range(len(row)))
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", header) +
            png_chunk(b"IDAT", zlib.compress(rows, 9)) + png_chunk(b"IEND", b""))


SAMPLES = {
    "windows24.bmp": windows24,
    "windows_rle8.bmp": windows_rle8,
    "os2_core.bmp": os2_core,
    "os2_v2.bmp": os2_v2,
    "os2_array.bmp": bitmap_array,
    "badge.ico": multi_icon,
    "pointer.cur": cursor,
    "logo-48.png": lambda: logo_png(48),
    "logo-256.png": lambda: logo_png(256),
}


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "samples")
    os.makedirs(out, exist_ok=True)
    for name, make in SAMPLES.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(make())


if __name__ == "__main__":
    main()
