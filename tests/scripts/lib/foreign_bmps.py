"""Bitmaps that the filter refuses and the host reads itself, made here byte by
byte: bit fields of many layouts, 2-bit palettes, and bitmaps whose pixel data
are a PNG or JPEG stream. Writes NAME.bmp for each into the folder given, and
expected.json: for each file its size and the RGBA pixels, top row first, that
a reader must give (each bit-field channel scaled to 8 bits as
v * 255 / max, rounded half up; a stream as Pillow decodes it).

    foreign_bmps.py FOLDER
"""
import io
import json
import struct
import sys

from PIL import Image

WIDTH, HEIGHT = 13, 5  # an odd width: rows end in padding


def picture():
    """An RGBA picture with every kind of alpha (0, partial, 255)."""
    pixels = []
    for y in range(HEIGHT):
        for x in range(WIDTH):
            pixels.append(((x * 19 + y * 7) % 256, (y * 53 + x * 3) % 256,
                           (200 - x * 11) % 256, (x * 23 + y * 40) % 256 if x else 255))
    return pixels


def run_of(mask):
    """(shift, bits) of a mask that is one run of bits."""
    if mask == 0:
        return 0, 0
    shift = (mask & -mask).bit_length() - 1
    return shift, bin(mask).count("1")


def to_field(value, mask):
    shift, bits = run_of(mask)
    if not bits:
        return 0
    top = (1 << bits) - 1
    return ((value * top + 127) // 255) << shift


def from_field(pixel, mask):
    shift, bits = run_of(mask)
    if not bits:
        return None
    top = (1 << bits) - 1
    v = (pixel >> shift) & top
    return (2 * v * 255 + top) // (2 * top)


def file_header(size, offset):
    return b"BM" + struct.pack("<IHHI", size, 0, 0, offset)


def info_header(size, width, height, bits, compression, image_bytes, used=0):
    head = struct.pack("<IiiHHIIiiII", size, width, height, 1, bits, compression,
                       image_bytes, 2835, 2835, used, 0)
    return head + b"\0" * (size - 40) if size > 40 else head


def with_masks(header, masks):
    """Masks inside a header of 52 bytes or more, from its byte 40."""
    packed = struct.pack("<%dI" % len(masks), *masks)
    return header[:40] + packed + header[40 + len(packed):]


def rows_bottom_up(rows, row_bytes):
    data = b""
    for row in reversed(rows):
        data += row + b"\0" * (row_bytes - len(row))
    return data


def bitfield_bmp(bits, masks, header_size, compression=3):
    """masks: red, green, blue, alpha. Returns (file, expected RGBA pixels)."""
    source = picture()
    row_bytes = (bits * WIDTH + 31) // 32 * 4
    rows, expected = [], []
    for y in range(HEIGHT):
        row = b""
        for x in range(WIDTH):
            rgba = source[y * WIDTH + x]
            value = 0
            for channel, mask in zip(rgba, masks):
                value |= to_field(channel, mask)
            row += struct.pack("<H" if bits == 16 else "<I", value)
            decoded = [from_field(value, m) for m in masks]
            expected.append([decoded[0], decoded[1], decoded[2],
                             255 if decoded[3] is None else decoded[3]])
        rows.append(row)
    pixels = rows_bottom_up(rows, row_bytes)
    header = info_header(header_size, WIDTH, HEIGHT, bits, compression, len(pixels))
    after = b""
    if header_size == 40:
        after = struct.pack("<4I" if compression == 6 else "<3I",
                            *(masks if compression == 6 else masks[:3]))
    else:
        header = with_masks(header, masks if header_size >= 56 else masks[:3])
    offset = 14 + header_size + len(after)
    return file_header(offset + len(pixels), offset) + header + after + pixels, expected


def two_bit_bmp():
    palette = [(0, 0, 0), (250, 10, 10), (10, 240, 20), (30, 40, 230)]
    row_bytes = (2 * WIDTH + 31) // 32 * 4
    rows, expected = [], []
    for y in range(HEIGHT):
        row = bytearray((2 * WIDTH + 7) // 8)
        for x in range(WIDTH):
            index = (x + 2 * y) % 4
            row[x // 4] |= index << (6 - 2 * (x % 4))
            expected.append(list(palette[index]) + [255])
        rows.append(bytes(row))
    pixels = rows_bottom_up(rows, row_bytes)
    entries = b"".join(bytes((b, g, r, 0)) for r, g, b in palette)
    offset = 14 + 40 + len(entries)
    header = info_header(40, WIDTH, HEIGHT, 2, 0, len(pixels), 4)
    return file_header(offset + len(pixels), offset) + header + entries + pixels, expected


def stream_bmp(kind):
    """A bitmap with compression 4 (JPEG) or 5 (PNG), bit count 0, whose pixel
    data are the stream."""
    im = Image.new("RGBA", (WIDTH, HEIGHT))
    im.putdata(picture())
    out = io.BytesIO()
    if kind == "png":
        im.save(out, "PNG")
        compression = 5
    else:
        im = im.convert("RGB")
        im.save(out, "JPEG", quality=90)
        compression = 4
    stream = out.getvalue()
    decoded = Image.open(io.BytesIO(stream)).convert("RGBA")
    expected = [list(p) for p in decoded.getdata()]
    header = info_header(40, WIDTH, HEIGHT, 0, compression, len(stream))
    offset = 54
    return file_header(offset + len(stream), offset) + header + stream, expected


CASES = {
    # ImageMagick's ARGB4444 and ARGB1555, in a V5 header.
    "argb4444": lambda: bitfield_bmp(16, (0x0F00, 0x00F0, 0x000F, 0xF000), 124),
    "argb1555": lambda: bitfield_bmp(16, (0x7C00, 0x03E0, 0x001F, 0x8000), 124),
    # gdk-pixbuf's reference masks: RGBA byte order in a 56-byte header.
    "rgba_bytes": lambda: bitfield_bmp(32, (0xFF000000, 0x00FF0000, 0x0000FF00, 0x000000FF), 56),
    "rgb10a2": lambda: bitfield_bmp(32, (0x3FF00000, 0x000FFC00, 0x000003FF, 0xC0000000), 108),
    # Runs of 3, 5 and 6 bits in odd places, the masks after a 40-byte header.
    "odd_places": lambda: bitfield_bmp(16, (0x7000, 0x0F80, 0x007E, 0), 40),
    # Compression 6: four masks after a 40-byte header.
    "alpha_bitfields": lambda: bitfield_bmp(32, (0xFF0000, 0xFF00, 0xFF, 0xFF000000), 40, 6),
    "two_bit": two_bit_bmp,
    "png_stream": lambda: stream_bmp("png"),
    "jpeg_stream": lambda: stream_bmp("jpeg"),
}


def main():
    folder = sys.argv[1]
    expected = {}
    for name, make in CASES.items():
        data, pixels = make()
        with open(f"{folder}/{name}.bmp", "wb") as f:
            f.write(data)
        expected[name] = {"width": WIDTH, "height": HEIGHT, "rgba": pixels}
    with open(f"{folder}/expected.json", "w") as f:
        json.dump(expected, f)


if __name__ == "__main__":
    main()
