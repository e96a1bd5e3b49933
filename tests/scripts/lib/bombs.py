#!/usr/bin/env python3
"""Writes small files that claim huge pictures into a folder: python3 bombs.py DIR.

rle4.bmp      120 bytes, RLE4, 16384 x 16384, the data end at once
short32.bmp   a bare 54-byte header of 16384 x 16384 at 32 bits, no pixel data
width0.bmp    a header of width 0 and 2^28 rows at 24 bits
info60000.bmp a header of 60000 x 60000 at 8 bits and its palette, no pixel data
huge.png      a 16384 x 16384 grey PNG of 1 bit per pixel (about 32 KiB)
"""
import struct
import sys
import zlib


def bitmap(width, height, bits, compression=0, palette_entries=0, data=b""):
    palette = bytes(4 * palette_entries)
    offset = 14 + 40 + len(palette)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, bits, compression, len(data), 0, 0,
                       palette_entries, 0)
    size = offset + len(data)
    return b"BM" + struct.pack("<IHHI", size, 0, 0, offset) + info + palette + data


def png(width, height):
    def chunk(kind, body):
        return (struct.pack(">I", len(body)) + kind + body +
                struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF))
    ihdr = struct.pack(">IIBBBBB", width, height, 1, 0, 0, 0, 0)
    row = b"\0" * (1 + (width + 7) // 8)
    compressor = zlib.compressobj(9)
    idat = b"".join(compressor.compress(row) for _ in range(height)) + compressor.flush()
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", idat) + chunk(b"IEND", b"")


def main(folder):
    files = {
        "rle4.bmp": bitmap(16384, 16384, 4, compression=2, palette_entries=16, data=b"\0\1"),
        "short32.bmp": bitmap(16384, 16384, 32),
        "width0.bmp": bitmap(0, 1 << 28, 24),
        "info60000.bmp": bitmap(60000, 60000, 8, palette_entries=256),
        "huge.png": png(16384, 16384),
    }
    for name, content in files.items():
        with open(f"{folder}/{name}", "wb") as out:
            out.write(content)


if __name__ == "__main__":
    main(sys.argv[1])
