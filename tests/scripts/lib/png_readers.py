"""png_readers.py SOURCE OUT.png COLOUR-TYPE BIT-DEPTH [SOURCE OUT.png ...]

Exit 0 when each OUT.png is a PNG whose chunks and zlib stream are sound (each
chunk's CRC, the stream's checksum, the one IEND), whose header gives that
colour type and bit depth (unless they are given as -), and from which
Pillow, ImageMagick and gdk-pixbuf all read the RGBA pixels that Pillow reads
from its SOURCE.
"""

import struct
import subprocess
import sys
import zlib

import gi
import numpy
from PIL import Image

gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf  # noqa: E402

MAGICK = "/usr/bin/convert"  # ImageMagick's own, not a wrapper earlier on PATH


def chunks(data):
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError("no PNG signature")
    at = 8
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 4:at + 8 + length]
        (crc,) = struct.unpack(">I", data[at + 8 + length:at + 12 + length])
        if zlib.crc32(body) != crc:
            raise ValueError(f"the CRC of a {kind} chunk is wrong")
        yield kind, body[4:]
        at += 12 + length


def stream_problems(path, colour_type, bit_depth):
    data = open(path, "rb").read()
    listed = list(chunks(data))
    kinds = [k for k, _ in listed]
    if kinds[0] != b"IHDR" or kinds[-1] != b"IEND" or kinds.count(b"IEND") != 1:
        return [f"chunks in a wrong order: {kinds}"]
    header = listed[0][1]
    problems = []
    if colour_type != "-" and (header[9], header[8]) != (int(colour_type), int(bit_depth)):
        problems.append(f"colour type {header[9]} at {header[8]} bits, not {colour_type} at {bit_depth}")
    # zlib.decompress checks the Adler-32 of the whole stream at its end.
    zlib.decompress(b"".join(body for kind, body in listed if kind == b"IDAT"))
    return problems


def pillow(path):
    image = Image.open(path)
    image.load()
    return image.size, numpy.asarray(image.convert("RGBA")).reshape(-1)


def magick(path):
    size = subprocess.run([MAGICK, path, "-format", "%w %h", "info:"], capture_output=True,
                          check=True, text=True).stdout.split()
    rgba = subprocess.run([MAGICK, path, "-depth", "8", "rgba:-"], capture_output=True,
                          check=True).stdout
    return (int(size[0]), int(size[1])), numpy.frombuffer(rgba, numpy.uint8)


def pixbuf(path):
    image = GdkPixbuf.Pixbuf.new_from_file(path)
    width, height, n = image.get_width(), image.get_height(), image.get_n_channels()
    raw = numpy.frombuffer(image.get_pixels(), numpy.uint8)
    stride = image.get_rowstride()
    rows = numpy.stack([raw[y * stride:y * stride + width * n] for y in range(height)])
    pixels = rows.reshape(height, width, n)
    if n == 3:
        pixels = numpy.dstack([pixels, numpy.full((height, width), 255, numpy.uint8)])
    return (width, height), pixels.reshape(-1)


def problems_of(source, out, colour_type, bit_depth):
    try:
        problems = stream_problems(out, colour_type, bit_depth)
    except (ValueError, zlib.error, struct.error) as error:
        problems = [f"not a sound PNG: {error}"]
    want_size, want = pillow(source)
    for name, reader in (("Pillow", pillow), ("ImageMagick", magick), ("gdk-pixbuf", pixbuf)):
        try:
            size, got = reader(out)
        except Exception as error:  # a refusal by the reader, whatever its kind
            problems.append(f"{name} refuses it: {error}")
            continue
        if size != want_size:
            problems.append(f"{name} reads {size}, not {want_size}")
            continue
        differ = numpy.flatnonzero(got != want)
        if differ.size:
            pixel = int(differ[0]) // 4
            problems.append(f"{name}: pixel {pixel % size[0]},{pixel // size[0]} is "
                            f"{got[4 * pixel:4 * pixel + 4]}, not {want[4 * pixel:4 * pixel + 4]}")
    return [f"{out}: {p}" for p in problems]


def main():
    args = sys.argv[1:]
    problems = []
    for i in range(0, len(args), 4):
        problems += problems_of(*args[i:i + 4])
    for p in problems:
        print(p)
    sys.exit(1 if problems else 0)


main()
