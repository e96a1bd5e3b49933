"""Pixels that bmpf reads as the common readers read them, made here byte by
byte: a 5-6-5 ramp of every green level, 5-5-5 levels read by the filter and
by the host, bitmaps whose palette is shorter than their header counts, and
compression codes that no reader knows. bmpf converts each to PNG; Pillow,
gdk-pixbuf and ImageMagick read the bitmaps themselves. Prints one line a
failure; exits 1 when any.

    pixel_readings.py BMPF MAGICK FOLDER
"""
import struct
import subprocess
import sys

from PIL import Image

failures = []


def fail(text):
    failures.append(text)
    print(text)


def file_header(size, offset):
    return b"BM" + struct.pack("<IHHI", size, 0, 0, offset)


def info_header(size, width, height, bits, compression, image_bytes, used=0):
    head = struct.pack("<IiiHHIIiiII", size, width, height, 1, bits, compression,
                       image_bytes, 2835, 2835, used, 0)
    return head + b"\0" * (size - 40)


def bitmap(header, between, pixels):
    offset = 14 + len(header) + len(between)
    return file_header(offset + len(pixels), offset) + header + between + pixels


def rows8(indices, width, height):
    """The picture's 8-bit rows (`indices` top row first) as stored: bottom
    row first, each padded to 4 bytes."""
    stride = (width + 3) // 4 * 4
    return b"".join(bytes(indices[y * width:(y + 1) * width]).ljust(stride, b"\0")
                    for y in reversed(range(height)))


def rounded(value, bits):
    top = (1 << bits) - 1
    return (2 * value * 255 + top) // (2 * top)


# --- the readers ---------------------------------------------------------------

def bmpf_pixels(bmpf, path):
    """RGB pixels, top row first, of bmpf's PNG of the file; None when refused."""
    png = path + ".png"
    run = subprocess.run([bmpf, "convert", path, png], capture_output=True, text=True)
    if run.returncode != 0:
        return None, run.stderr.strip()
    return list(Image.open(png).convert("RGB").getdata()), ""


def pillow_pixels(path):
    return list(Image.open(path).convert("RGB").getdata())


def pixbuf_pixels(path):
    import gi
    gi.require_version("GdkPixbuf", "2.0")
    from gi.repository import GdkPixbuf
    pixbuf = GdkPixbuf.Pixbuf.new_from_file(path)
    n, stride, data = pixbuf.get_n_channels(), pixbuf.get_rowstride(), pixbuf.get_pixels()
    return [tuple(data[y * stride + x * n:y * stride + x * n + 3])
            for y in range(pixbuf.get_height()) for x in range(pixbuf.get_width())]


def magick_pixels(magick, path):
    run = subprocess.run([magick, path, "-depth", "8", "rgb:-"], capture_output=True)
    if run.returncode != 0 or not run.stdout:
        raise ValueError(run.stderr.decode(errors="replace").strip())
    return [tuple(run.stdout[i:i + 3]) for i in range(0, len(run.stdout), 3)]


def peers(magick):
    return {"Pillow": pillow_pixels, "gdk-pixbuf": pixbuf_pixels,
            "ImageMagick": lambda path: magick_pixels(magick, path)}


# --- the checks ----------------------------------------------------------------

def check_ramp(bmpf, magick, folder):
    """Every green level of 5-6-5 survives: 64 levels, each v * 255 / 63 rounded;
    the peers, which widen by repeating bits, give 64 too, within 1."""
    pixels = b"".join(struct.pack("<H", g << 5 | (g >> 1) << 11 | (63 - g) >> 1)
                      for g in range(64))
    header = info_header(40, 64, 1, 16, 3, len(pixels))
    path = f"{folder}/ramp565.bmp"
    open(path, "wb").write(bitmap(header, struct.pack("<III", 0xF800, 0x07E0, 0x001F), pixels))
    ours, why = bmpf_pixels(bmpf, path)
    want = [(rounded(g >> 1, 5), rounded(g, 6), rounded((63 - g) >> 1, 5)) for g in range(64)]
    if ours != want:
        fail(f"bmpf ramp565: {ours} {why}, want {want}")
        return
    for name, read in peers(magick).items():
        theirs = read(path)
        if len({p[1] for p in theirs}) != 64:
            fail(f"{name} ramp565: {len({p[1] for p in theirs})} green levels")
        if any(abs(a - b) > 1 for p, q in zip(theirs, ours) for a, b in zip(p, q)):
            fail(f"{name} ramp565 differs from bmpf by more than 1: {theirs} / {ours}")


def check_one_rule(bmpf, magick, folder):
    """5-5-5 levels read by the filter (no masks) and by the host (1-5-5-5 with
    an alpha bit, in a V5 header) widen alike, v * 255 / 31 rounded."""
    words = [v << 10 | v << 5 | (31 - v) for v in range(32)]
    plain = b"".join(struct.pack("<H", w) for w in words)
    alpha = b"".join(struct.pack("<H", w | 0x8000) for w in words)
    v5 = bytearray(info_header(124, 32, 1, 16, 3, len(alpha)))
    v5[40:56] = struct.pack("<IIII", 0x7C00, 0x03E0, 0x001F, 0x8000)
    files = {"levels555": bitmap(info_header(40, 32, 1, 16, 0, len(plain)), b"", plain),
             "levels1555": bitmap(bytes(v5), b"", alpha)}
    want = [(rounded(v, 5), rounded(v, 5), rounded(31 - v, 5)) for v in range(32)]
    for name, data in files.items():
        path = f"{folder}/{name}.bmp"
        open(path, "wb").write(data)
        ours, why = bmpf_pixels(bmpf, path)
        if ours != want:
            fail(f"bmpf {name}: {ours} {why}, want {want}")
            continue
        for peer, read in peers(magick).items():
            try:
                theirs = read(path)
            except Exception:  # this peer does not read the layout
                continue
            if any(abs(a - b) > 1 for p, q in zip(theirs, ours) for a, b in zip(p, q)):
                fail(f"{peer} {name} differs from bmpf by more than 1: {theirs} / {ours}")


def check_short_palettes(bmpf, magick, folder):
    """A pixel-data offset inside the palette as the header counts it: the
    palette is short and the pixels start at the offset."""
    one_red = bytes.fromhex(
        "424d560000000000000052000000400000000100000001000000010008000000000004000000"
        "000000000000000001000000000000000000000000000000000000000000000000000000000000"
        "000000ff0000000000")
    path = f"{folder}/one_red.bmp"
    open(path, "wb").write(one_red)
    ours, why = bmpf_pixels(bmpf, path)
    if ours != [(255, 0, 0)]:
        fail(f"bmpf one_red: {ours} {why}")
    for name, read in peers(magick).items():
        if read(path) != [(255, 0, 0)]:
            fail(f"{name} one_red: {read(path)}")

    colours = [(255, 0, 0), (0, 255, 0), (0, 0, 255), (128, 128, 128)]
    quads = b"".join(bytes((b, g, r, 0)) for r, g, b in colours)
    triples = b"".join(bytes((b, g, r)) for r, g, b in colours)
    side = 32  # the pixels outnumber a whole palette's bytes
    indices = [(x + 3 * y) % 4 for y in range(side) for x in range(side)]
    pixels = rows8(indices, side, side)
    core = struct.pack("<IHHHH", 12, side, side, 1, 8)
    files = {
        "short_os2v2": bitmap(info_header(64, side, side, 8, 0, len(pixels)), quads, pixels),
        "short_os2v1": bitmap(core, triples, pixels),
        "short_windows": bitmap(info_header(40, side, side, 8, 0, len(pixels)), quads, pixels),
    }
    # Pillow reads these as bmpf does; gdk-pixbuf and ImageMagick take the
    # pixels after a whole palette, or refuse, where the file goes on.
    want = [colours[i] for i in indices]
    for name, data in files.items():
        path = f"{folder}/{name}.bmp"
        open(path, "wb").write(data)
        ours, why = bmpf_pixels(bmpf, path)
        if ours != want:
            fail(f"bmpf {name}: {ours[:4] if ours else why} ..., want {want[:4]} ...")
        if pillow_pixels(path) != want:
            fail(f"Pillow {name}: {pillow_pixels(path)[:4]} ..., want {want[:4]} ...")


def check_unknown_compression(bmpf, magick, folder):
    """Codes no reader knows are refused with their number, by bmpf as by the
    peers, instead of being decoded as runs."""
    code7 = bytes.fromhex(
        "424d46000000000000003e000000280000000800000002000000010004000700000008000000130b"
        "0000130b000002000000000000000000ff00ff0000001111000001011010")
    code65536 = bitmap(info_header(40, 4, 1, 8, 65536, 4), bytes(1024), bytes(4))
    for code, data in ((7, code7), (65536, code65536)):
        path = f"{folder}/code{code}.bmp"
        open(path, "wb").write(data)
        ours, why = bmpf_pixels(bmpf, path)
        if ours is not None or f"compression {code} is not supported" not in why:
            fail(f"bmpf code {code}: {ours} '{why}'")
        for name, read in peers(magick).items():
            try:
                fail(f"{name} code {code} reads {read(path)[:4]}")
            except Exception:
                pass


def main():
    bmpf, magick, folder = sys.argv[1:4]
    for check in (check_ramp, check_one_rule, check_short_palettes, check_unknown_compression):
        check(bmpf, magick, folder)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
